#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
# Usage: scripts/deps.sh build|test|bench
# llvm brings llvm-symbolizer, without which clang's sanitizers print no function names;
# dpkg-dev (dpkg-buildflags, dpkg-shlibdeps, dpkg-architecture) and file serve the hardened
# build and cpack's Debian packages; appstream and bash-completion check what they install.
# bc and imagemagick serve bench/shaping_cost.sh and the pictures of bench/measure_presets.sh.
# The LV2 plug-in: lv2-dev to build it (and lv2_validate), lilv for our test host; lilv-utils,
# sordi (sord_validate, which lv2_validate runs), jalv and jackd2 for its tests in real hosts;
# mda-lv2 and calf-plugins, the vocoders its benchmark runs beside.
# python3-mido (for Debian's python3) writes the MIDI fixtures and the example melody.
# shared-mime-info: the MIME types the desktop entry lists are checked against its database.
set -euo pipefail

build=(cmake g++ make pkg-config libgtest-dev qt6-base-dev qt6-qpa-plugins libxcb1-dev
       libsndfile1-dev libsoxr-dev libsdl2-dev lv2-dev liblilv-dev dpkg-dev file)
test=(sox libsox-fmt-all ffmpeg sndfile-programs espeak-ng python3 xvfb xauth xdotool
      fonts-dejavu-core desktop-file-utils clang libclang-rt-14-dev llvm valgrind
      bsdutils groff-base qemu-user clang-format lintian parallel openbox
      lilv-utils sordi jalv jackd2 appstream bash-completion
      python3-mido shared-mime-info)
bench=(libbenchmark-dev libfftw3-dev pkg-config hyperfine time linux-perf bc imagemagick
       mda-lv2 calf-plugins)

# libmpg123-dev: the MP3 decoder's handles made quiet (convert/decode.cpp); strace: the order of
# an output's system calls (tests/output_safety_test.cpp).
build+=(libmpg123-dev)
test+=(strace)

case "${1:-build}" in
build) wanted=("${build[@]}") ;;
test) wanted=("${build[@]}" "${test[@]}") ;;
bench) wanted=("${build[@]}" "${test[@]}" "${bench[@]}") ;;
*) echo "usage: $0 build|test|bench" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
# sudo clears the environment, so the front end goes through env.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
