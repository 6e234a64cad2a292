#!/bin/sh
# Makes the Wine prefix the Wine tests of one CTest run share, fresh each run (about 15 s),
# and an ISO-8859-1 locale in a private folder (LOCPATH), so no hand step is needed on a
# new machine. Two runs of the same build wait for each other.
#   make-prefix.sh PREFIX LOCALE-FOLDER
set -eu
prefix=$1
locales=$2
mkdir -p "$(dirname "$prefix")"
exec 9> "$prefix.lock"
flock 9

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver -k 2> /dev/null || true
rm -rf "$prefix"
wineboot -i
wineserver -w
mkdir -p "$prefix/drive_c/corbeck"

mkdir -p "$locales"
if [ ! -d "$locales/en_US.ISO-8859-1" ]; then
    localedef -i en_US -f ISO-8859-1 "$locales/en_US.ISO-8859-1"
fi
[ "$(LOCPATH="$locales" LC_ALL=en_US.ISO-8859-1 locale charmap)" = ISO-8859-1 ]
echo "Wine prefix $prefix ready"
