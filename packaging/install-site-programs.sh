#!/bin/sh
# Puts the Linux site programs into the drop folder under the names the practice system's
# protocol uses: the scan program as VAZUVURID.EXE and the converters as WAV2WMA.exe and
# WMA2WAV.EXE. A program already there (a site's own, Windows one) is left alone unless
# --force is given.
set -eu

version="@PROJECT_VERSION@"
# The installed copy knows where the package put the programs; the copy in the source tree
# takes them from a build folder given with --from.
from="@WATCHKEEP_SITE_PROGRAMS@"
case $from in @*) from= ;; esac

usage() {
    cat <<USAGE
Usage: watchkeep-install-site-programs [--force] [--from DIR] [DROP_FOLDER]
Puts Watchkeep's Linux site programs into the drop folder under the names the practice
system uses: the scan program as VAZUVURID.EXE and the converters as WAV2WMA.exe and
WMA2WAV.EXE. Run it as the user who runs Watchkeep, once per user of the workstation.
A program already there (in any case of its name, for example the site's own Windows
program) is kept unless --force is given.

  DROP_FOLDER   the drop folder (default: \$WATCHKEEP_DROP_FOLDER, else
                \${WINEPREFIX:-~/.wine}/drive_c/corbeck); made when missing
  --from DIR    where the programs are: a folder holding them, or a build folder
                (default: ${from:-none; give --from})
  --force       replaces programs already in the drop folder
  --help        shows this text
  --version     shows the version
USAGE
}

force=0
while [ $# -gt 0 ]; do
    case $1 in
        --help) usage; exit 0 ;;
        --version) echo "watchkeep-install-site-programs $version"; exit 0 ;;
        --force) force=1; shift ;;
        --from) from=${2:?--from needs a folder}; shift 2 ;;
        --) shift; break ;;
        -*) echo "watchkeep-install-site-programs: unknown option $1" >&2; usage >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ -z "$from" ]; then
    echo "watchkeep-install-site-programs: say where the programs are with --from" >&2
    exit 2
fi
drop=${1:-${WATCHKEEP_DROP_FOLDER:-${WINEPREFIX:-$HOME/.wine}/drive_c/corbeck}}
mkdir -p "$drop"

# A program of the installed folder, or of a build folder (tools/NAME/NAME).
program() {
    if [ -x "$from/$1" ]; then
        echo "$from/$1"
    elif [ -x "$from/tools/$1/$1" ]; then
        echo "$from/tools/$1/$1"
    else
        echo "watchkeep-install-site-programs: no $1 in $from" >&2
        exit 1
    fi
}

install_one() {
    source=$(program "$1")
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

install_one vazuvurid VAZUVURID.EXE
install_one wav2wma WAV2WMA.exe
install_one wma2wav WMA2WAV.EXE
