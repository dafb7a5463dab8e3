#!/bin/bash
# Usage: package_test.sh BUILD_DIR SOURCE_DIR WITH_GUI(0|1) WITH_PLUGIN(0|1)
# Builds the Debian packages of the build exactly as the README's Install section says (the
# command is read from there, naming the builder as it tells), checks them with lintian (no
# error, no warning, no tag suppressed), checks where their files lie and what they depend on
# (sorvenda-cli on nothing of Qt, even indirectly), then unpacks them into a scratch root with
# dpkg-deb -x: the unpacked sorvenda-cli must vocode the examples to the same bytes as the
# build's, its completion must load in bash, and a program built with only the unpacked
# pkg-config file must write the same bytes too.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
with_gui=$3
with_plugin=$4

for tool in cpack dpkg-deb dpkg-shlibdeps lintian file pkg-config c++ appstreamcli apt-cache; do
    if ! command -v "$tool" >/dev/null; then
        echo "package_test.sh: $tool is not installed; scripts/deps.sh test installs it" >&2
        case "${CI:-}" in "" | false) exit 77 ;; *) exit 1 ;; esac
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "package_test.sh: $*" >&2
    exit 1
}

# The README's own line, run in the build folder as it says.
command=$(grep -o '^cd build && DEBFULLNAME=.* cpack -G DEB$' "$source/README.md") ||
    fail "the README names no 'cd build && DEBFULLNAME=... cpack -G DEB' line"
command=${command#cd build && }
(cd "$build" && eval "$command") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
grep -i 'warning' "$work/cpack.log" && fail "cpack warned"
cd "$work"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
cli=$build/sorvenda-cli_${version}_${arch}.deb
window=$build/sorvenda_${version}_${arch}.deb
dev=$build/libsorvenda-dev_${version}_${arch}.deb
lv2=$build/sorvenda-lv2_${version}_${arch}.deb
packages=("$cli" "$dev")
[ "$with_plugin" = 1 ] && packages+=("$lv2")
[ "$with_gui" = 1 ] && packages+=("$window")
for package in "${packages[@]}"; do
    [ -f "$package" ] || fail "no $package; cpack wrote: $(ls "$build"/*.deb)"
done

# Every tag lintian knows is asked for, the informational and pedantic ones too (among them the
# hardening and stripping checks), and none may show.
status=0
lintian --fail-on error,warning,info,pedantic --display-info --pedantic "${packages[@]}" >lintian.txt 2>&1 ||
    status=$?
grep -v 'root privileges' lintian.txt || true
[ "$status" -eq 0 ] || fail "lintian reports tags"
grep -q '^[EWIPXO]: ' lintian.txt && fail "lintian reports tags"

list() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's,^\./,,'; }
expect() {
    local listing=$1
    shift
    for file in "$@"; do
        grep -qx "$file" "$listing" || fail "$file is missing from $listing"
    done
}
list "$cli" >cli.txt
list "$dev" >dev.txt
expect cli.txt usr/bin/sorvenda-cli usr/share/man/man1/sorvenda-cli.1.gz \
    usr/share/bash-completion/completions/sorvenda-cli \
    usr/share/doc/sorvenda-cli/copyright usr/share/doc/sorvenda-cli/changelog.gz \
    usr/share/doc/sorvenda-cli/README.md usr/share/doc/sorvenda-cli/examples/modulator.wav \
    usr/share/doc/sorvenda-cli/examples/carrier.wav usr/share/doc/sorvenda-cli/examples/melody.mid
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect dev.txt usr/include/sorvenda/vocoder.h usr/include/sorvenda/error.h \
    usr/include/sorvenda/fft.h usr/include/sorvenda/wave.h "usr/lib/$multiarch/libsorvenda.a" \
    "usr/lib/$multiarch/pkgconfig/sorvenda.pc" "usr/lib/$multiarch/cmake/Sorvenda/SorvendaConfig.cmake" \
    usr/share/doc/libsorvenda-dev/copyright usr/share/doc/libsorvenda-dev/changelog.gz \
    usr/share/doc/libsorvenda-dev/examples/embed/embed.cpp \
    usr/share/doc/libsorvenda-dev/examples/stream/stream.cpp \
    usr/share/doc/libsorvenda-dev/examples/stream/CMakeLists.txt
# Every document in a folder named after its package.
grep -E '^usr/share/doc/[^/]+/?$' dev.txt | grep -v '^usr/share/doc/libsorvenda-dev/\?$' &&
    fail "the dev package has documents outside usr/share/doc/libsorvenda-dev"
grep -q '^usr/bin/sorvenda$' cli.txt dev.txt && fail "the window is outside its package"
bundle=usr/lib/$multiarch/lv2/sorvenda.lv2
if [ "$with_plugin" = 1 ]; then
    list "$lv2" >lv2.txt
    expect lv2.txt "$bundle/sorvenda.so" "$bundle/manifest.ttl" "$bundle/sorvenda.ttl" \
        "$bundle/presets.ttl" usr/share/doc/sorvenda-lv2/copyright \
        usr/share/doc/sorvenda-lv2/changelog.gz
    grep -q "^$bundle/" cli.txt dev.txt && fail "the plug-in is outside its package"
fi
if [ "$with_gui" = 1 ]; then
    list "$window" >window.txt
    expect window.txt usr/bin/sorvenda usr/share/man/man1/sorvenda.1.gz \
        usr/share/applications/sorvenda.desktop usr/share/metainfo/org.sorvenda.sorvenda.metainfo.xml \
        usr/share/icons/hicolor/scalable/apps/sorvenda.svg \
        usr/share/icons/hicolor/128x128/apps/sorvenda.png usr/share/doc/sorvenda/copyright
    grep -q '^usr/bin/sorvenda-cli$' window.txt && fail "sorvenda-cli is in the window's package"
fi
# Every manual page compressed as Debian does it: gzip without a name or time stamp.
if cat ./*.txt | grep -E '^usr/share/man/.+[^/]$' | grep -v '\.gz$'; then
    fail "manual pages left uncompressed"
fi

# Depends comes from dpkg-shlibdeps: the C++ runtime and libsndfile for the tool, Qt for the
# window. The tool pulls in nothing of Qt, even through what it depends on.
depends_of() { dpkg-deb -f "$1" Depends; }
has() { [[ ", $1," == *", $2 "* || ", $1," == *", $2,"* ]]; }
cli_depends=$(depends_of "$cli")
echo "sorvenda-cli Depends: $cli_depends"
for package in libc6 libstdc++6 libsndfile1 libsoxr0; do
    has "$cli_depends" "$package" || fail "sorvenda-cli's Depends lacks $package"
done
[[ "$cli_depends" != *qt* ]] || fail "sorvenda-cli depends on Qt"
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $(sed 's/ *([^)]*)//g; s/,/ /g; s/|/ /g' <<<"$cli_depends") |
    grep -v '^ ' | sort -u)
[ -n "$closure" ] || fail "apt-cache knows none of sorvenda-cli's dependencies"
! grep -i qt <<<"$closure" || fail "sorvenda-cli pulls in Qt through its dependencies"
echo "sorvenda-cli needs $(wc -l <<<"$closure") packages"
if [ "$with_gui" = 1 ]; then
    window_depends=$(depends_of "$window")
    echo "sorvenda Depends: $window_depends"
    has "$window_depends" libqt6widgets6 && has "$window_depends" qt6-qpa-plugins ||
        fail "the window's Depends lack Qt 6"
fi

mkdir root
for package in "${packages[@]}"; do
    dpkg-deb -x "$package" root
done
for page in root/usr/share/man/man1/*.gz; do
    gzip -t "$page" || fail "$page is not gzip data"
    # -n: the header's time stamp is zero.
    [ "$(od -An -tu4 -j4 -N4 "$page" | tr -d ' ')" = 0 ] || fail "$page holds a time stamp"
done
# The binaries carry no .comment (compiler versions) nor .note section, as dh_strip leaves them;
# they are bound at start and read-only after (bindnow, relro). lintian checks the rest.
binaries=(root/usr/bin/*)
[ "$with_plugin" = 1 ] && binaries+=("root/$bundle/sorvenda.so")
for binary in "${binaries[@]}"; do
    sections=$(readelf -S --wide "$binary")
    grep -qE ' \.comment | \.note ' <<<"$sections" && fail "$binary keeps .comment or .note"
    readelf -d "$binary" | grep -q 'BIND_NOW' || fail "$binary is not bound at start"
    readelf -l "$binary" | grep -q 'GNU_RELRO' || fail "$binary has no read-only relocations"
done
# The stripped plug-in still shows its hosts the one symbol they look for, and nothing else.
if [ "$with_plugin" = 1 ]; then
    [ "$(nm -D --defined-only "root/$bundle/sorvenda.so" | awk '{ print $3 }')" = lv2_descriptor ] ||
        fail "the packaged plug-in does not export lv2_descriptor alone"
fi
if [ "$with_gui" = 1 ]; then
    appstreamcli validate --no-net root/usr/share/metainfo/*.metainfo.xml || fail "the metainfo is not valid AppStream"
fi

examples=$source/examples
root/usr/bin/sorvenda-cli --version | grep -q "$version" || fail "the unpacked sorvenda-cli runs not"
root/usr/bin/sorvenda-cli -q "$examples/modulator.wav" "$examples/carrier.wav" unpacked.wav
"$build/cli/sorvenda-cli" -q "$examples/modulator.wav" "$examples/carrier.wav" built.wav
cmp built.wav unpacked.wav || fail "the unpacked sorvenda-cli writes other bytes"
# The README's sung example, from the examples as the package holds them.
packaged=root/usr/share/doc/sorvenda-cli/examples
root/usr/bin/sorvenda-cli -q --preset=sing --carrier-midi="$packaged/melody.mid" \
    "$packaged/modulator.wav" sung.wav || fail "the packaged examples do not sing"

# bash-completion finds the completion where the package puts it, as it finds the system's.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    XDG_DATA_DIRS=$work/root/usr/share bash --norc --noprofile -c \
        ". /usr/share/bash-completion/bash_completion && __load_completion sorvenda-cli &&
        complete -p sorvenda-cli" >/dev/null ||
        fail "bash-completion does not load the packaged completion"
else
    echo "package_test.sh: bash-completion is not installed; scripts/deps.sh test installs it" >&2
    case "${CI:-}" in "" | false) ;; *) exit 1 ;; esac
fi

# The dev package as another project meets it: pkg-config alone, the root as its sysroot.
pc="root/usr/lib/$multiarch/pkgconfig"
grep -qx 'prefix=/usr' "$pc/sorvenda.pc" || fail "sorvenda.pc does not name /usr"
flags=$(PKG_CONFIG_LIBDIR=$pc PKG_CONFIG_SYSROOT_DIR=$work/root pkg-config --cflags --libs sorvenda)
# shellcheck disable=SC2086 # the flags are words
c++ "$source/examples/embed/embed.cpp" $flags -o embed
./embed "$examples/modulator.wav" "$examples/carrier.wav" embedded.wav
cmp built.wav embedded.wav || fail "the example built on the package writes other bytes"
echo "package_test.sh: $(cat ./*.txt | grep -cv '/$') files in ${#packages[@]} packages, all in place"
