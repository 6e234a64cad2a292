#!/bin/sh
# The site programs land under their protocol names, and a site's own program is kept.
set -eu
build=$1
script=$(dirname "$0")/../../packaging/install-site-programs.sh
drop=$(mktemp -d)
trap 'rm -rf "$drop"' EXIT
printf 'MZ site program' > "$drop/wav2wma.exe"
sh "$script" --from "$build" "$drop" > /dev/null
for name in VAZUVURID.EXE WMA2WAV.EXE; do
    [ -x "$drop/$name" ] || { echo "FAIL: $name not installed"; exit 1; }
done
cmp -s "$drop/VAZUVURID.EXE" "$build/tools/vazuvurid/vazuvurid" || { echo "FAIL: wrong scan program"; exit 1; }
[ "$(cat "$drop/wav2wma.exe")" = "MZ site program" ] || { echo "FAIL: site program replaced"; exit 1; }
[ ! -e "$drop/WAV2WMA.exe" ] || { echo "FAIL: second converter beside the site's"; exit 1; }
sh "$script" --force --from "$build" "$drop" > /dev/null
cmp -s "$drop/WAV2WMA.exe" "$build/tools/wav2wma/wav2wma" || { echo "FAIL: --force did not replace"; exit 1; }
[ ! -e "$drop/wav2wma.exe" ] || { echo "FAIL: old spelling left"; exit 1; }
echo "1 passed, 0 failed"
