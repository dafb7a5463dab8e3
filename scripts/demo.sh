#!/usr/bin/env bash
# Installs what is missing, builds sorvenda-cli and vocodes the bundled examples with the default
# settings. Uses the same build directory as scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "${SORVENDA_JOBS:-$(nproc)}" --target sorvenda-cli

output=build/example-vocoded.wav
build/cli/sorvenda-cli examples/modulator.wav examples/carrier.wav "$output"
echo "The vocoded example is $(pwd)/$output"
