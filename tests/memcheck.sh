#!/bin/sh
# Usage: memcheck.sh STATUS PROGRAM ARGS...
# Runs the program under valgrind's memcheck in a fresh directory that holds full.wav, a link to
# /dev/full. Passes when the program exits with STATUS and memcheck finds no invalid access, no
# use of uninitialised memory and no leak of any kind.
set -u
here=$(cd "$(dirname "$0")" && pwd)
expected=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s /dev/full "$work/full.wav"
cd "$work" || exit 1
valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --suppressions="$here/memcheck.supp" \
    --errors-for-leak-kinds=all --track-origins=yes "$@"
status=$?
if [ "$status" -ne "$expected" ]; then
    echo "memcheck.sh: exit status $status, expected $expected (99: memcheck found errors)" >&2
    exit 1
fi
