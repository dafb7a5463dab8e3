#!/bin/bash
# Usage: batch_test.sh SORVENDA_CLI SOURCE_DIR
# The batch of the manual page and the README, for real: GNU parallel vocodes a folder with one
# damaged input. Each good input gives the bytes of a single run, the damaged one leaves no
# output, and parallel's exit status counts the one failure.
set -euo pipefail
cli=$1
examples=$2/examples

if ! command -v parallel >/dev/null; then
    echo "batch_test.sh: parallel is not installed; scripts/deps.sh test installs it" >&2
    case "${CI:-}" in "" | false) exit 77 ;; *) exit 1 ;; esac
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir bin speech out
ln -s "$cli" bin/sorvenda-cli
for i in 1 2 3 4; do cp "$examples/modulator.wav" "speech/voice$i.wav"; done
cp "$examples/carrier.wav" "speech/voice5.wav"
printf 'RIFF but not a sound' >speech/damaged.wav
cp "$examples/carrier.wav" chord.wav
"$cli" -q speech/voice1.wav chord.wav voice.wav
"$cli" -q speech/voice5.wav chord.wav carrier.wav

status=0
PATH=$work/bin:$PATH parallel sorvenda-cli -q --threads=1 {} chord.wav out/{/} ::: speech/*.wav 2>err.txt ||
    status=$?
fail() {
    echo "batch_test.sh: $*" >&2
    cat err.txt >&2
    exit 1
}
[ "$status" -eq 1 ] || fail "parallel exited with $status, not 1 for one failed run"
grep -q '^sorvenda-cli: .*damaged.wav' err.txt || fail "no message for the damaged input"
[ ! -e out/damaged.wav ] || fail "the damaged input left an output"
for i in 1 2 3 4; do cmp voice.wav "out/voice$i.wav" || fail "out/voice$i.wav differs"; done
cmp carrier.wav out/voice5.wav || fail "out/voice5.wav differs"
echo "batch_test.sh: 5 outputs as single runs write them, 1 failure counted"
