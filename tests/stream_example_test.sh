#!/bin/bash
# Usage: stream_example_test.sh STREAM_EXAMPLE SORVENDA_CLI SOURCE_DIR
# The stream example, fed the examples in blocks of every kind, writes the bytes of sorvenda-cli
# at the defaults; a carrier that does not exist it refuses with one line and status 1.
set -euo pipefail
example=$1
cli=$2
examples=$3/examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
    echo "stream_example_test.sh: $*" >&2
    exit 1
}

"$cli" -q "$examples/modulator.wav" "$examples/carrier.wav" cli.wav
for blocks in --block=1 --block=7 --block=256 --block=4096 --block=99999999 \
    --random-blocks=1 --random-blocks=2; do
    rm -f out.wav
    "$example" "$blocks" "$examples/modulator.wav" "$examples/carrier.wav" out.wav ||
        fail "$blocks failed"
    cmp cli.wav out.wav || fail "$blocks writes other bytes than sorvenda-cli"
done
status=0
"$example" "$examples/modulator.wav" missing.wav out2.wav 2>err.txt || status=$?
[ "$status" -eq 1 ] || fail "exit status $status for a missing carrier"
[ "$(wc -l <err.txt)" -eq 1 ] || fail "more than one line for a missing carrier"
echo "stream_example_test.sh: every block size writes the bytes of sorvenda-cli"
