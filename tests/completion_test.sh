#!/bin/bash
# Usage: completion_test.sh COMPLETION SORVENDA_CLI
# Loads the bash completion of sorvenda-cli in a plain bash and completes a table of command
# lines with it: the options, the values they take (read from the program's --help), the presets
# and file names.
set -euo pipefail
completion=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch speech.wav chord.flac
failed=0

# complete WORDS...: what the completion offers for the last word, sorted, on one line.
complete_line() {
    bash --norc --noprofile -c '
        source "$0" || exit 1
        complete -p sorvenda-cli >/dev/null || exit 1
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _sorvenda_cli
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " " | sed "s/ $//"' "$completion" "$program" "$@"
}

check() { # WANT WORDS...
    local want=$1 got
    shift
    got=$(complete_line "$@") || { echo "FAIL: the completion does not load" >&2; exit 1; }
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$*' offers '$got', not '$want'" >&2
        failed=1
    fi
}

presets=$("$program" --list-presets | cut -d' ' -f1 | sort | tr '\n' ' ' | sed 's/ $//')
check "--preset=" --pre
check "--band-spacing= --bands=" --ban
check "--overlap= --overwrite" --over
check "--no-convert --no-normalize --noise=" --no
check "linear log" --band-spacing =
check "linear" --band-spacing = li
check "aifc aiff" -t ai
check "aifc aiff flac mp3 ogg opus wav" --type ""
check "flac" --type = fl
check "$presets" --preset =
check "clear" --preset = cle
check "" --window-ms ""
check "" -w ""
check "chord.flac" -q speech.wav c
check "speech.wav" --bands=16 sp
exit $failed
