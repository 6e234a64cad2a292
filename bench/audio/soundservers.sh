#!/bin/sh
# The sound-server figures of bench_soundserver under PulseAudio and under PipeWire.
#   soundservers.sh BUILD-DIR
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
for server in pulseaudio pipewire; do
    sh "$here/../../tests/platform/audio/with-sound-server.sh" "$server" \
        "$build/bench/audio/bench_soundserver" 2>/dev/null | grep -E 'recording|playback'
done
