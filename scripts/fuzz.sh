#!/usr/bin/env bash
# Builds the fuzz targets with clang++ and libFuzzer in build-fuzz/ and runs each for SECONDS
# (default 60) from the committed seeds in fuzz/corpus/ and what earlier runs found.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   e.g. scripts/fuzz.sh 3600 fuzz_wave_open
# SECONDS 0 only builds.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DSORVENDA_FUZZ=ON -DSORVENDA_SANITIZE=ON -DSORVENDA_BUILD_TESTS=OFF \
    -DSORVENDA_BUILD_GUI=OFF -DSORVENDA_BUILD_CLI=OFF -DSORVENDA_BUILD_BENCH=OFF \
    -DSORVENDA_BUILD_PLUGIN=OFF >/dev/null
cmake --build build-fuzz -j "${SORVENDA_JOBS:-$(nproc)}"
[ "$seconds" != 0 ] || exit 0

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    shopt -s nullglob
    for seeds in fuzz/corpus/*/; do
        targets+=("fuzz_$(basename "$seeds")")
    done
    shopt -u nullglob
fi

export UBSAN_OPTIONS=print_stacktrace=1
status=0
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    found=build-fuzz/corpus/$name
    findings=build-fuzz/findings/$name
    mkdir -p "$found" "$findings"
    echo "== $target for ${seconds} s"
    if ! "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
        -max_len=16384 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$found" "fuzz/corpus/$name"; then
        echo "$target: finding in $findings/; fix it, then add the input to fuzz/corpus/$name/" >&2
        status=1
    fi
done
exit $status
