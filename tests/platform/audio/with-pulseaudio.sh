#!/bin/sh
# Runs a test against a private PulseAudio server: a null sink to play into, a 440 Hz tone
# played into it, and a microphone that hears that sink, both the defaults. The server
# lives in a temporary folder of its own and is stopped when the test ends.
#
# The microphone is a virtual source over the sink's monitor (Qt lists no monitor sources
# as inputs). The tone is played by pacat at low latency so that the sink, and with it the
# microphone, runs in small blocks in real time: module-sine-source and module-sine would
# make the server work in two-second bursts.
#   with-pulseaudio.sh TEST-PROGRAM [ARGUMENTS...]
set -u

work=$(mktemp -d "${TMPDIR:-/tmp}/wk-pulse.XXXXXX") || exit 1
mkdir -p "$work/run" "$work/home"
pulse_pid=
tone_pid=
listen_pid=

cleanup() {
    if [ -n "$listen_pid" ]; then
        kill "$listen_pid" 2>/dev/null
        wait "$listen_pid" 2>/dev/null
    fi
    if [ -n "$tone_pid" ]; then
        kill "$tone_pid" 2>/dev/null
        wait "$tone_pid" 2>/dev/null
    fi
    if [ -n "$pulse_pid" ]; then
        kill "$pulse_pid" 2>/dev/null
        wait "$pulse_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cat > "$work/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/run/native
load-module module-null-sink sink_name=wk_test_sink
load-module module-virtual-source source_name=wk_test_mic master=wk_test_sink.monitor
set-default-sink wk_test_sink
set-default-source wk_test_mic
PA

export XDG_RUNTIME_DIR="$work/run"
export HOME="$work/home"
export PULSE_SERVER="unix:$work/run/native"
unset PULSE_COOKIE

# --system=false and no pid file: allowed as root and independent of any other server.
# Kept off the session bus: servers of tests running side by side on one bus would each
# claim the same bus name there, and all but the first would refuse to start.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY pulseaudio --daemonize=no --exit-idle-time=-1 --system=false --disallow-exit \
    --use-pid-file=no --disable-shm -n -F "$work/default.pa" \
    --log-target=file:"$work/pulse.log" &
pulse_pid=$!

tries=0
until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$pulse_pid" 2>/dev/null; then
        echo "with-pulseaudio.sh: the PulseAudio server did not start" >&2
        cat "$work/pulse.log" >&2 2>/dev/null
        exit 1
    fi
    sleep 0.1
done

# Ten minutes of tone, more than any test here needs.
sox -q -n -r 8000 -c 1 -b 16 -e signed -t raw "$work/tone.raw" synth 600 sine 440 vol 0.5 ||
    exit 1
pacat --playback --raw --format=s16le --rate=8000 --channels=1 --latency-msec=20 \
    "$work/tone.raw" &
tone_pid=$!
# A listener that keeps the microphone running at low latency from now on, so that the
# test's own recordings join a source that is already delivering sound.
parec -d wk_test_mic --raw --latency-msec=20 >/dev/null &
listen_pid=$!
sleep 0.5

# Tests that take the server away (a sound device lost mid-recording) find it here.
export WK_TEST_PULSE_PID="$pulse_pid"
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "--- PulseAudio log ---" >&2
    tail -n 40 "$work/pulse.log" >&2 2>/dev/null
fi
exit "$status"
