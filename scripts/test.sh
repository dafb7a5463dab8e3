#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite: the normal build,
# then the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer (and the engine's,
# identity and command-line tests with ThreadSanitizer), then a bounded
# run of every fuzz target. Name stages (normal, sanitize, fuzz) to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(normal sanitize fuzz)
for stage in "${stages[@]}"; do
    case "$stage" in
    normal | sanitize | fuzz) ;;
    *) echo "usage: $0 [normal] [sanitize] [fuzz]" >&2; exit 2 ;;
    esac
done

scripts/deps.sh test
jobs=${SORVENDA_JOBS:-$(nproc)}

for stage in "${stages[@]}"; do
    echo "== $stage"
    case "$stage" in
    normal)
        cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
        cmake --build build -j "$jobs"
        ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
        ;;
    sanitize)
        cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVENDA_SANITIZE=ON \
            -DSORVENDA_BUILD_BENCH=OFF
        cmake --build build-asan -j "$jobs"
        UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure \
            --no-tests=error -j "$jobs"
        # The threads of a run under ThreadSanitizer: the engine's, the identity and the
        # command-line tests, which run windows on several threads and read the inputs ahead on
        # one more.
        cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVENDA_TSAN=ON \
            -DSORVENDA_BUILD_BENCH=OFF -DSORVENDA_BUILD_GUI=OFF
        cmake --build build-tsan -j "$jobs" --target engine_test identity_test file_run_test \
            stream_test cli_test convert_test convert_identity_test sorvenda-cli
        # ThreadSanitizer's shadow memory does not fit every random layout that kernels with
        # more address randomisation choose; without it, where the system allows that.
        norandom=()
        setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
        "${norandom[@]}" ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" \
            -R '^((Cases|Examples|Files)/)?(DefaultThreads|EngineTest|Vocode[A-Za-z]*|EngineIdentity|ExampleIdentity|WindowIdentity|ShapedIdentity|ConvertedIdentity|FileRun[A-Za-z]*|Stream[A-Za-z]*|Cli[A-Za-z]*|Parse[A-Za-z]*|Progress[A-Za-z]*)\.'
        ;;
    fuzz)
        scripts/fuzz.sh 60
        ;;
    esac
done
