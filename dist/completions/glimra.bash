# bash completion for glimra

_glimra()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --capture)
            COMPREPLY=($(compgen -W 'area full window' -- "$cur"))
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '--background --capture --settings --quit --help --help-all --version' -- "$cur"))
} &&
    complete -F _glimra glimra
