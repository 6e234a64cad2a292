#!/usr/bin/env bash
# Runs a fuzzing harness of fuzz/ for a while, building build-fuzz/ first when needed.
#   fuzz.sh NAME SECONDS [libFuzzer options...]   one harness (command_line, jpeg_reader,
#                                                 paradox_table, request_lines, tiff_pages)
#   fuzz.sh all SECONDS [libFuzzer options...]    each harness in turn
# The build uses clang with AddressSanitizer and UndefinedBehaviorSanitizer; undefined
# behaviour stops the run. New inputs go to build-fuzz/corpus/NAME (the seeds in
# fuzz/corpus/NAME are read, never written); a failing input is kept as
# build-fuzz/findings/NAME/crash-... and the script ends with the harness's exit code.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WATCHKEEP_FUZZ_BUILD_DIR:-$top/build-fuzz}"
harnesses=(command_line jpeg_reader paradox_table request_lines tiff_pages)

if [[ $# -lt 2 || ! "$2" =~ ^[0-9]+$ ]]; then
    echo "usage: fuzz.sh NAME|all SECONDS [libFuzzer options...]" >&2
    echo "harnesses: ${harnesses[*]}" >&2
    exit 2
fi
name="$1"
seconds="$2"
shift 2
if [[ "$name" == all ]]; then
    selected=("${harnesses[@]}")
elif [[ " ${harnesses[*]} " == *" $name "* ]]; then
    selected=("$name")
else
    echo "fuzz.sh: no harness '$name' (harnesses: ${harnesses[*]})" >&2
    exit 2
fi

for tool in clang-14 clang++-14; do
    if ! command -v "$tool" >/dev/null; then
        echo "fuzz.sh: $tool is missing: scripts/install-deps.sh test installs it" >&2
        exit 1
    fi
done
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DWATCHKEEP_BUILD_TESTS=OFF -DWATCHKEEP_BUILD_BENCH=OFF -DWATCHKEEP_BUILD_FUZZERS=ON \
        >/dev/null
fi
cmake --build "$build" -j "${WATCHKEEP_BUILD_JOBS:-$(nproc)}" --target fuzzers

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen
for harness in "${selected[@]}"; do
    corpus="$build/corpus/$harness"
    findings="$build/findings/$harness"
    mkdir -p "$corpus" "$findings"
    seeds=()
    for folder in "$top/fuzz/corpus/$harness" "$top/fuzz/regressions/$harness"; do
        [[ -d "$folder" ]] && seeds+=("$folder")
    done
    echo "== $harness: $seconds s"
    "$build/fuzz/fuzz_$harness" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$corpus" "${seeds[@]}"
done
