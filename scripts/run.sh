#!/usr/bin/env bash
# Installs what building and running need, builds the program and its site programs (no
# tests, no benchmarks) and starts Watchkeep on its default drop folder (the corbeck
# folder of the Wine C: drive, or $WATCHKEEP_DROP_FOLDER).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WATCHKEEP_BUILD_DIR:-$top/build}"
log="$build/run-build.log"

echo "Watchkeep: installing the packages it needs and building it into $build" \
     "(a few minutes the first time: the packages, then about 2 minutes of building on 4 cores; seconds after that); the build's output is in $log"
"$top/scripts/install-deps.sh" run build

mkdir -p "$build"
if ! "$top/scripts/build.sh" program >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "Watchkeep: the build failed; the whole output is in $log" >&2
    exit 1
fi

# Set-up steps of the workstation itself (device access) go here, before the start.

echo "Watchkeep: starting (it lives in the notification area;" \
     "$build/watchkeep --check says what the workstation still lacks)"
exec "$build/watchkeep"
