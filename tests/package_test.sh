#!/bin/bash
# Usage: package_test.sh BUILD_DIR SOURCE_DIR WITH_GUI(0|1)
# Builds the Debian packages of the build with cpack, checks them with lintian (no error) and
# checks where their files lie, then unpacks both into a scratch root with dpkg-deb -x: the
# unpacked sorvenda-cli must vocode the examples to the same bytes as the build's, and a program
# built with only the unpacked pkg-config file must do the same.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
with_gui=$3

for tool in cpack dpkg-deb dpkg-shlibdeps lintian file pkg-config c++; do
    if ! command -v "$tool" >/dev/null; then
        echo "package_test.sh: $tool is not installed; scripts/deps.sh test installs it" >&2
        case "${CI:-}" in "" | false) exit 77 ;; *) exit 1 ;; esac
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
    echo "package_test.sh: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" >cpack.log 2>&1 ||
    { cat cpack.log >&2; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
program=packages/sorvenda_${version}_${arch}.deb
dev=packages/libsorvenda-dev_${version}_${arch}.deb
[ -f "$program" ] || fail "no $program; cpack wrote: $(ls packages)"
[ -f "$dev" ] || fail "no $dev"

# Errors fail; warnings are shown in the log. The maintainer's address is the packager's to set
# (DEBEMAIL or SORVENDA_PACKAGE_CONTACT); a build machine's local account is no mail host, so
# lintian's tags about that address are left out, and only those.
status=0
contact_tags=bogus-mail-host,bogus-mail-host-in-debian-changelog,root-in-contact
lintian --fail-on error --suppress-tags "$contact_tags" "$program" "$dev" >lintian.txt 2>&1 ||
    status=$?
grep -v 'root privileges' lintian.txt || true
[ "$status" -eq 0 ] || fail "lintian reports errors"

list() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's,^\./,,'; }
list "$program" >program.txt
list "$dev" >dev.txt
expect() {
    local listing=$1
    shift
    for file in "$@"; do
        grep -qx "$file" "$listing" || fail "$file is missing from $listing"
    done
}
expect program.txt usr/bin/sorvenda-cli usr/share/man/man1/sorvenda-cli.1.gz \
    usr/share/doc/sorvenda/copyright usr/share/doc/sorvenda/changelog.gz
if [ "$with_gui" = 1 ]; then
    expect program.txt usr/bin/sorvenda usr/share/man/man1/sorvenda.1.gz \
        usr/share/applications/sorvenda.desktop \
        usr/share/icons/hicolor/scalable/apps/sorvenda.svg \
        usr/share/icons/hicolor/128x128/apps/sorvenda.png
fi
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect dev.txt usr/include/sorvenda/vocoder.h usr/include/sorvenda/error.h \
    usr/include/sorvenda/fft.h usr/include/sorvenda/wave.h "usr/lib/$multiarch/libsorvenda.a" \
    "usr/lib/$multiarch/pkgconfig/sorvenda.pc" "usr/lib/$multiarch/cmake/Sorvenda/SorvendaConfig.cmake" \
    usr/share/doc/libsorvenda-dev/copyright
# Every manual page compressed as Debian does it: gzip without a name or time stamp.
if grep -E '^usr/share/man/.+[^/]$' program.txt | grep -v '\.gz$'; then
    fail "manual pages left uncompressed"
fi
grep -q . <(grep -E '^usr/share/man/.+\.gz$' program.txt) || fail "no manual page"

# Depends comes from dpkg-shlibdeps: the C++ runtime, and Qt when the window is in.
depends=$(dpkg-deb -f "$program" Depends)
echo "Depends: $depends"
for package in libc6 libstdc++6; do
    [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
        fail "Depends lacks $package"
done
if [ "$with_gui" = 1 ]; then
    [[ "$depends" == *libqt6widgets6* && "$depends" == *qt6-qpa-plugins* ]] ||
        fail "Depends lacks Qt 6"
fi

mkdir root
dpkg-deb -x "$program" root
dpkg-deb -x "$dev" root
for page in root/usr/share/man/man1/*.gz; do
    gzip -t "$page" || fail "$page is not gzip data"
    # -n: the header's time stamp is zero.
    [ "$(od -An -tu4 -j4 -N4 "$page" | tr -d ' ')" = 0 ] || fail "$page holds a time stamp"
done

examples=$source/examples
root/usr/bin/sorvenda-cli --version | grep -q "$version" || fail "the unpacked sorvenda-cli runs not"
root/usr/bin/sorvenda-cli -q "$examples/modulator.wav" "$examples/carrier.wav" unpacked.wav
"$build/cli/sorvenda-cli" -q "$examples/modulator.wav" "$examples/carrier.wav" built.wav
cmp built.wav unpacked.wav || fail "the unpacked sorvenda-cli writes other bytes"

# The dev package as another project meets it: pkg-config alone, the root as its sysroot.
pc="root/usr/lib/$multiarch/pkgconfig"
grep -qx 'prefix=/usr' "$pc/sorvenda.pc" || fail "sorvenda.pc does not name /usr"
flags=$(PKG_CONFIG_LIBDIR=$pc PKG_CONFIG_SYSROOT_DIR=$work/root pkg-config --cflags --libs sorvenda)
# shellcheck disable=SC2086 # the flags are words
c++ "$source/examples/embed/embed.cpp" $flags -o embed
./embed "$examples/modulator.wav" "$examples/carrier.wav" embedded.wav
cmp built.wav embedded.wav || fail "the example built on the package writes other bytes"
echo "package_test.sh: $(cat program.txt dev.txt | grep -cv '/$') files in two packages, all in place"
