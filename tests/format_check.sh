#!/bin/sh
# Usage: format_check.sh CLANG_FORMAT SOURCE_DIR
# Passes when every C++ source and header of the project already has the layout of the
# checked-in .clang-format: the files git tracks, or in a copy without git the project's folders.
set -u
clang_format=$1
cd "$2" || exit 1
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files -- '*.cpp' '*.h')
else
    files=$(find bench cli convert engine error examples fft fuzz gui sound tests -name '*.cpp' -o -name '*.h')
fi
[ -n "$files" ] || { echo "format_check.sh: no sources found" >&2; exit 1; }
# shellcheck disable=SC2086 # one file name per word: the project's names hold no spaces
"$clang_format" --dry-run -Werror $files
