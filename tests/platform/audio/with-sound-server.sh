#!/bin/sh
# Runs a program against a private sound server set up as a workstation's would be: a
# speaker that plays in real time (a null sink, the default sink) and a microphone that
# delivers sound at the pace of the wall clock (a pipe source fed a 440 Hz tone by
# pacedmic.py, the default source).
#   with-sound-server.sh pulseaudio|pipewire PROGRAM [ARGUMENTS...]
# pulseaudio: PulseAudio itself. pipewire: PipeWire with WirePlumber as its session manager
# and pipewire-pulse serving the PulseAudio protocol, as Debian 12's desktop runs them.
# Everything lives in a temporary folder of its own (runtime folder, configuration, state)
# and is stopped when the program ends; no service of the session is used.
set -u

server=${1:-}
shift || true
case "$server" in
pulseaudio | pipewire) ;;
*)
    echo "usage: with-sound-server.sh pulseaudio|pipewire PROGRAM [ARGUMENTS...]" >&2
    exit 2
    ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
rate=48000

work=$(mktemp -d "${TMPDIR:-/tmp}/wk-sound.XXXXXX") || exit 1
mkdir -p "$work/run" "$work/home" "$work/config" "$work/state"
chmod 700 "$work/run"
pids=

cleanup() {
    # Last started, first stopped: the microphone, then the servers.
    for pid in $pids; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started() { pids="$1 $pids"; }

export XDG_RUNTIME_DIR="$work/run"
export XDG_CONFIG_HOME="$work/config"
export XDG_STATE_HOME="$work/state"
export XDG_DATA_HOME="$work/home/.local/share"
export HOME="$work/home"
export PULSE_SERVER="unix:$work/run/pulse/native"
unset PULSE_COOKIE PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
mkdir -p "$work/run/pulse"

if [ "$server" = pulseaudio ]; then
    cat >"$work/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/run/pulse/native
PA
    # Kept off the session bus: servers of tests running side by side would each claim the
    # same bus name there.
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY pulseaudio --daemonize=no --exit-idle-time=-1 \
        --system=false --disallow-exit --use-pid-file=no --disable-shm -n -F "$work/default.pa" \
        --log-target=file:"$work/server.log" &
    started $!
else
    # A bus of its own for WirePlumber (it looks for one), started and stopped here.
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/run/bus" \
        >"$work/dbus.log" 2>&1 &
    started $!
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/bus"
    env -u DISPLAY pipewire >"$work/server.log" 2>&1 &
    started $!
    tries=0
    until [ -S "$work/run/pipewire-0" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || break
        sleep 0.1
    done
    env -u DISPLAY wireplumber >>"$work/server.log" 2>&1 &
    started $!
    env -u DISPLAY pipewire-pulse >>"$work/server.log" 2>&1 &
    started $!
fi

tries=0
until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 150 ]; then
        echo "with-sound-server.sh: the $server server did not start" >&2
        tail -n 40 "$work/server.log" >&2 2>/dev/null
        exit 1
    fi
    sleep 0.1
done

# The server makes the pipe itself.
pactl load-module module-null-sink sink_name=speaker >/dev/null &&
    pactl load-module module-pipe-source source_name=microphone file="$work/microphone" \
        format=s16le rate=$rate channels=1 >/dev/null || {
    echo "with-sound-server.sh: the speaker or the microphone could not be set up" >&2
    tail -n 40 "$work/server.log" >&2 2>/dev/null
    exit 1
}
[ -p "$work/microphone" ] || {
    echo "with-sound-server.sh: the microphone's pipe is missing" >&2
    exit 1
}
if [ "$server" = pulseaudio ]; then
    # PulseAudio's null sink, while no stream asks for a short latency, plays up to 2 s
    # ahead in one go (its largest latency) and does not take that back when a stream
    # arrives: a playback started then is heard only once those seconds have passed, and
    # a listener on the speaker hears it as much as 2 s late. A listener asking for 10 ms
    # for the whole run keeps the speaker playing in real time; it does so once the sound
    # played ahead has run out (at most the 2 s it played ahead; a slow machine gets 10 s).
    parec -d speaker.monitor --raw --format=s16le --rate=$rate --channels=1 \
        --latency-msec=10 >/dev/null 2>&1 &
    started $!
    tries=0
    until [ "$(LC_ALL=C pactl list sinks | awk '$1 == "Name:" { speaker = ($2 == "speaker") }
            speaker && $1 == "Latency:" { print ($2 < 50000) ? "real time" : "ahead"; exit }')" = "real time" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "with-sound-server.sh: the speaker does not play in real time" >&2
            exit 1
        fi
        sleep 0.1
    done
fi
pipe_bytes=4096
[ "$server" = pipewire ] && pipe_bytes=16384
python3 "$here/pacedmic.py" "$work/microphone" $rate $pipe_bytes &
started $!
# The session manager may take a moment to see the new devices.
tries=0
until pactl set-default-sink speaker 2>/dev/null && pactl set-default-source microphone 2>/dev/null &&
    [ "$(pactl get-default-sink)" = speaker ] && [ "$(pactl get-default-source)" = microphone ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "with-sound-server.sh: the speaker and microphone did not become the defaults" >&2
        exit 1
    fi
    sleep 0.1
done
# The microphone is ready once it delivers the tone. A new server's pipe source may hand
# over silence for its first seconds (PipeWire: up to 3 s, the first recording after start
# only); a recording made then would begin with that silence, and whatever listens to its
# playback would hear it start late.
timeout 20 parec -d microphone --raw --format=s16le --rate=11025 --channels=1 \
    --latency-msec=20 2>/dev/null | python3 "$here/micready.py" 11025 || {
    echo "with-sound-server.sh: the microphone delivers no sound" >&2
    exit 1
}

export WK_TEST_SOUND_SERVER="$server"
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "--- $server log ---" >&2
    tail -n 40 "$work/server.log" >&2 2>/dev/null
fi
exit "$status"
