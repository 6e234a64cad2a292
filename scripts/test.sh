#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit and window tests offscreen,
# the tests against real components (sound server, session bus, SANE test backend), and
# the end-to-end tests of the real program under Xvfb.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WATCHKEEP_BUILD_DIR:-$top/build}"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" all
# Each test gets its own folders; nothing of the user's session is touched.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$build"
# A private session bus for the whole run (booking component tests and the program).
exec dbus-run-session -- ctest --output-on-failure -j "$(nproc)" "$@"
