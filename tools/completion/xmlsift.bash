# bash completion for xmlsift: its options, the values of --xmp and
# --encoding (the names iconv knows), and files.
# Installed as share/bash-completion/completions/xmlsift.

_xmlsift_options="-o --output --json --trace --xmp=none --xmp=object --xmp=properties
-r --recursive --follow --include --exclude --strict
--layout=readable --layout=lines --attributes --skip --only --no-heading --no-entities --exact
--encoding --window --spool-limit -j --jobs --stats --no-progress --filter -h --help --version"

_xmlsift_encodings() {
    # iconv -l prints NAME// one per line (glibc) or NAME, NAME on one line;
    # the names in lower case too, as documents declare them.
    iconv -l 2>/dev/null | tr ', ' '\n\n' | sed 's,//*$,,' | grep -v '^$' | sed 'p;s/.*/\L&/' | sort -u
}

_xmlsift_files() {
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
    else
        compopt -o filenames 2>/dev/null
        COMPREPLY+=($(compgen -f -- "$cur"))
    fi
}

_xmlsift() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        COMPREPLY=()
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
    fi

    # --option=value in one word.
    case $cur in
        --xmp=*)
            COMPREPLY=($(compgen -W "none object properties" -- "${cur#--xmp=}"))
            return ;;
        --encoding=*)
            COMPREPLY=($(compgen -W "$(_xmlsift_encodings)" -- "${cur#--encoding=}"))
            return ;;
        --layout=*)
            COMPREPLY=($(compgen -W "readable lines" -- "${cur#--layout=}"))
            return ;;
        --attributes=*)
            COMPREPLY=($(compgen -W "all alt title label name" -- "${cur#--attributes=}"))
            return ;;
        --skip=* | --only=*)
            return ;;  # element names
        --output=* | --filter=*)
            cur=${cur#*=}
            _xmlsift_files
            return ;;
    esac

    case $prev in
        --xmp)
            COMPREPLY=($(compgen -W "none object properties" -- "$cur"))
            return ;;
        --encoding)
            COMPREPLY=($(compgen -W "$(_xmlsift_encodings)" -- "$cur"))
            return ;;
        -o | --output | --filter)
            _xmlsift_files
            return ;;
        --include | --exclude)
            return ;;  # a pattern
        --window | --spool-limit | -j | --jobs)
            return ;;  # a number
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_xmlsift_options" -- "$cur"))
        return
    fi
    _xmlsift_files
}

complete -F _xmlsift xmlsift
