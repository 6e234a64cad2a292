#!/bin/sh
# Every program answers --help and --version with exit code 0, without a display, a sound
# server or a bus, and without making the drop folder.
#   test_help_version.sh VERSION PROGRAM...
set -u
version=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
drop="$scratch/corbeck"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
for program in "$@"; do
    name=$(basename "$program")
    for option in --help --version; do
        # No display and no platform: a program that made a window or an application
        # object needing one would fail here.
        if ! env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
                WATCHKEEP_DROP_FOLDER="$drop" HOME="$scratch" \
                "$program" "$option" > "$scratch/out" 2> "$scratch/err" < /dev/null; then
            fail "$name $option: exit code not 0 ($(cat "$scratch/err"))"
        fi
        [ -s "$scratch/out" ] || fail "$name $option printed nothing on standard output"
        [ ! -e "$drop" ] || fail "$name $option made the drop folder"
    done
    env -u DISPLAY "$program" --version | grep -qx "[^ ]* $version" ||
        fail "$name --version does not say $version: $("$program" --version)"
    env -u DISPLAY "$program" --help | grep -qi 'usage' ||
        fail "$name --help shows no usage"
done
echo "$# programs, $failures failures"
[ "$failures" -eq 0 ]
