# Bash completion for sorvenda-cli. The options and the values they take are read from the
# program's own --help (and the presets from --list-presets), so that they are never out of date.

_sorvenda_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local program=${COMP_WORDS[0]} help option= value words
    help=$(LC_ALL=C "$program" --help 2>/dev/null) || return 0

    # The value of an option: --name=VALUE reaches us as --name, =, VALUE; -x VALUE and
    # --name VALUE as two words.
    if [[ $cur == = ]]; then
        option=$prev
        cur=
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $prev == -* ]]; then
        option=$prev
    fi
    if [[ $option == -[!-] ]]; then
        option=$(sed -n "s/^  $option, \(--[a-z-]*\).*/\1/p" <<<"$help")
    fi
    if [[ $option == --?* ]]; then
        value=$(grep -o -- "^ *\(-., \)\?$option=[^ ]*" <<<"$help")
        value=${value#*=}
        if [[ -n $value ]]; then
            case $value in
            NAME) words=$("$program" --list-presets 2>/dev/null | cut -d' ' -f1) ;;
            *'|'*) words=${value//|/ } ;;
            *) words= ;; # a number or a frequency list: nothing to offer
            esac
            mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
            return 0
        fi
    fi

    if [[ $cur == -* ]]; then
        words=$(grep -o -- '--[a-z][a-z-]*=\?' <<<"$help" | sort -u)
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        # An option that takes its value after = gets no space after it.
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return 0
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _sorvenda_cli sorvenda-cli
