#!/bin/sh
# Runs a test program on a private X server of the given size whose desktop keeps a
# taskbar's height free at the bottom (the work area a desktop's panel leaves).
#   with-xvfb.sh WIDTHxHEIGHT TASKBAR_PIXELS program [arguments...]
set -eu
size=$1
taskbar=$2
shift 2
width=${size%x*}
height=${size#*x}
dir=$(mktemp -d "${TMPDIR:-/tmp}/wk-xvfb.XXXXXX")
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$dir/display" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT INT TERM
tries=0
while [ ! -s "$dir/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "with-xvfb: the X server did not start" >&2
        exit 1
    fi
    sleep 0.1
done
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0,0,$width,$((height - taskbar))"
QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
"$@"
