# bash completion for glimra-upload-server

_glimra_upload_server()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --config | --keys | --s3-secret-key-file)
            _filedir
            return
            ;;
        --storage | --spool)
            _filedir -d
            return
            ;;
        --s3-addressing)
            COMPREPLY=($(compgen -W 'path virtual' -- "$cur"))
            return
            ;;
        --help | --version) ;;
        --*)
            # Every other option takes a value of the user's own.
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '--config --listen --public-url --storage --keys --max-size --expiry
        --rate-limit --threads --timeout --max-header-size --max-headers --max-connections
        --max-connections-per-client --trusted-proxies --min-rate --rate-window --keep-alive
        --drain-time --max-ranges --s3-endpoint --s3-bucket --s3-region --s3-addressing
        --s3-access-key --s3-secret-key-file --s3-part-size --spool --help --version' -- "$cur"))
} &&
    complete -F _glimra_upload_server glimra-upload-server
