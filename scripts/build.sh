#!/usr/bin/env bash
# Configures and builds into build/ (or $WATCHKEEP_BUILD_DIR).
#   build.sh program   the program and its site programs and tools only
#   build.sh [all]     also every test and benchmark
# Extra arguments after the first go to CMake's configure step.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WATCHKEEP_BUILD_DIR:-$top/build}"
what="${1:-all}"
shift || true
case "$what" in
    program) switches=(-DWATCHKEEP_BUILD_TESTS=OFF -DWATCHKEEP_BUILD_BENCH=OFF) ;;
    all) switches=(-DWATCHKEEP_BUILD_TESTS=ON -DWATCHKEEP_BUILD_BENCH=ON) ;;
    *) echo "build.sh: build 'program' or 'all', not '$what'" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${switches[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
