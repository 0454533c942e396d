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
        --delay)
            COMPREPLY=($(compgen -W '0 3 5 10' -- "$cur"))
            return
            ;;
        --edit)
            _filedir '@(png|PNG)'
            return
            ;;
        --import-uploader)
            _filedir sxcu
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '--background --capture --edit --import-uploader --settings --history --quit --delay --wait --app-scope --verbose --help --help-all --version' -- "$cur"))
} &&
    complete -F _glimra glimra
