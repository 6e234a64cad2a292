#!/usr/bin/env bash
# Formats the C and C++ sources with the repository's .clang-format; never the build files
# or scripts, which the formatter would damage.
#   format.sh [FILE...]   (default: every tracked C and C++ file)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
if [ $# -eq 0 ]; then
    mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
else
    files=()
    for f in "$@"; do
        case "$f" in
            *.c | *.cpp | *.h | *.hpp) files+=("$f") ;;
            *) echo "format.sh: not a C or C++ file, left alone: $f" >&2 ;;
        esac
    done
fi
[ ${#files[@]} -eq 0 ] || clang-format -i "${files[@]}"
