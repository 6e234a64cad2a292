#!/bin/sh
# Puts the Linux site programs into the drop folder under the names the practice system's
# protocol uses: the scan program as VAZUVURID.EXE and the converters as WAV2WMA.exe and
# WMA2WAV.EXE. A program already there (a site's own, Windows one) is left alone unless
# --force is given.
# Usage: install-site-programs.sh [--force] BUILD_DIR [DROP_FOLDER]
set -eu
force=0
if [ "${1:-}" = "--force" ]; then
    force=1
    shift
fi
build=${1:?usage: install-site-programs.sh [--force] BUILD_DIR [DROP_FOLDER]}
drop=${2:-${WATCHKEEP_DROP_FOLDER:-${WINEPREFIX:-$HOME/.wine}/drive_c/corbeck}}
mkdir -p "$drop"

install_one() {
    source=$1
    name=$2
    # Names in the drop folder are matched whatever their case.
    existing=$(find "$drop" -maxdepth 1 -iname "$name" -print -quit)
    if [ -n "$existing" ] && [ "$force" -eq 0 ]; then
        echo "kept $existing"
        return
    fi
    [ -n "$existing" ] && rm -f "$existing"
    cp "$source" "$drop/$name.new"
    chmod 755 "$drop/$name.new"
    mv "$drop/$name.new" "$drop/$name"
    echo "installed $drop/$name"
}

install_one "$build/tools/vazuvurid/vazuvurid" VAZUVURID.EXE
install_one "$build/tools/wav2wma/wav2wma" WAV2WMA.exe
install_one "$build/tools/wma2wav/wma2wav" WMA2WAV.EXE
