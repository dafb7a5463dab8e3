#!/bin/bash
# Usage: exported_symbols_test.sh LIBRARY
# Every symbol the installed engine library defines for others to link carries a module prefix
# (vocode_, wave_, fft_, aiff_, riff_, error_, midi_, checked_ for the checked allocation and
# opening) or lies in namespace sorvenda, so that it meets no name of the program it is linked
# into. The standard library's own instantiations and a sanitizer's instrumentation do not count.
set -euo pipefail
library=$1
strays=$(nm -C --defined-only -g "$library" | awk '$2 ~ /^[TDBR]$/ { $1 = ""; $2 = ""; print }' |
    sed 's/^ *//' |
    grep -vE '^(vocode_|wave_|fft_|aiff_|riff_|error_|midi_|checked_|sorvenda::|std::)' |
    grep -vE '^(typeinfo for|typeinfo name for|vtable for) (sorvenda::|std::)' |
    grep -vE '^operator (new|delete)' |
    grep -vE '^__(odr_)?(asan|ubsan|tsan|sancov)' | sort -u || true)
if [ -n "$strays" ]; then
    echo "exported_symbols_test.sh: symbols without a module prefix in $library:" >&2
    echo "$strays" >&2
    exit 1
fi
count=$(nm --defined-only -g "$library" | awk '$2 ~ /^[TDBR]$/' | wc -l)
[ "$count" -gt 100 ] || { echo "exported_symbols_test.sh: only $count symbols: not the library" >&2; exit 1; }
echo "exported_symbols_test.sh: every one of $count symbols carries a prefix"
