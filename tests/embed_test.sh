#!/bin/bash
# Usage: embed_test.sh BUILD_DIR SOURCE_DIR CXX
# Installs the engine of the build (cmake --install, component dev) into a scratch prefix and
# builds examples/embed against that installation only, once with pkg-config alone and once with
# find_package(Sorvenda); both programs must vocode the examples to the same bytes as the build's
# sorvenda-cli, and a failed run must leave no output.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cxx=$3

if ! command -v pkg-config >/dev/null; then
    echo "embed_test.sh: pkg-config is not installed; scripts/deps.sh build installs it" >&2
    case "${CI:-}" in "" | false) exit 77 ;; *) exit 1 ;; esac
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
    echo "embed_test.sh: $*" >&2
    exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component dev >install.log ||
    { cat install.log >&2; fail "cmake --install failed"; }
pc=$(dirname "$(find "$prefix" -name sorvenda.pc)")
[ -n "$pc" ] || fail "no sorvenda.pc installed"
grep -qx "prefix=$prefix" "$pc/sorvenda.pc" || fail "sorvenda.pc does not name $prefix"

# pkg-config alone, with only this installation on its path.
flags=$(PKG_CONFIG_LIBDIR=$pc pkg-config --cflags --libs sorvenda)
echo "pkg-config --cflags --libs sorvenda: $flags"
# shellcheck disable=SC2086 # the flags are words
"$cxx" "$source/examples/embed/embed.cpp" $flags -o embed-pkg-config ||
    fail "the example does not build with pkg-config alone"

# find_package(Sorvenda), its CMake package found through the prefix.
cmake -S "$source/examples/embed" -B cmake-build -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >configure.log 2>&1 ||
    { cat configure.log >&2; fail "find_package(Sorvenda) failed"; }
grep -q "$prefix" cmake-build/CMakeCache.txt || fail "Sorvenda was not found in $prefix"
cmake --build cmake-build >build.log 2>&1 || { cat build.log >&2; fail "the CMake build failed"; }

examples=$source/examples
"$build/cli/sorvenda-cli" -q "$examples/modulator.wav" "$examples/carrier.wav" cli.wav
for program in ./embed-pkg-config ./cmake-build/embed; do
    rm -f out.wav
    "$program" "$examples/modulator.wav" "$examples/carrier.wav" out.wav
    cmp cli.wav out.wav || fail "$program writes other bytes than sorvenda-cli"
    # A failure reported through the engine's error path: status 1, the message, no output.
    status=0
    "$program" "$examples/modulator.wav" missing.wav failed.wav 2>err.txt || status=$?
    [ "$status" -eq 1 ] || fail "$program: exit status $status for a missing carrier"
    grep -q 'missing.wav' err.txt || fail "$program: no message for a missing carrier"
    [ ! -e failed.wav ] || fail "$program left an output behind"
done

# The stream example as the development files install it, built against them alone.
stream_source=$(dirname "$(find "$prefix" -path '*examples/stream/stream.cpp')")
[ -n "$stream_source" ] || fail "the stream example is not installed"
cmake -S "$stream_source" -B stream-build -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" >stream-configure.log 2>&1 ||
    { cat stream-configure.log >&2; fail "the installed stream example does not configure"; }
cmake --build stream-build >stream-build.log 2>&1 ||
    { cat stream-build.log >&2; fail "the installed stream example does not build"; }
./stream-build/sorvenda-stream-example --random-blocks=7 "$examples/modulator.wav" \
    "$examples/carrier.wav" stream.wav
cmp cli.wav stream.wav || fail "the installed stream example writes other bytes than sorvenda-cli"
echo "embed_test.sh: both builds of the example and the stream example write the bytes of sorvenda-cli"
