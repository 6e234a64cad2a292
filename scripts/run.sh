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

# Device access: the dictation devices, the foot switch and joystick pedals belong to the
# user at the seat once the udev rules are in place (the Debian package brings them too).
# Without root this asks sudo; where that cannot be done the exact command is printed and
# Watchkeep starts all the same.
install_device_rules() {
    local rules="$top/packaging/udev/70-watchkeep-devices.rules"
    local name target installed
    name="$(basename "$rules")"
    target="/etc/udev/rules.d/$name"
    for installed in "$target" "/usr/lib/udev/rules.d/$name" "/lib/udev/rules.d/$name"; do
        if cmp -s "$rules" "$installed"; then
            return 0
        fi
    done
    local command
    command="install -m 0644 $(printf '%q' "$rules") $target"
    if command -v udevadm >/dev/null 2>&1 && [ -e /run/udev/control ]; then
        command="$command && udevadm control --reload && udevadm trigger --action=add --subsystem-match=hidraw --subsystem-match=usb --subsystem-match=input"
    fi
    echo "Watchkeep: giving the logged-in user access to dictation devices and foot pedals ($target)"
    if [ "$(id -u)" -eq 0 ]; then
        sh -c "$command" && return 0
    elif command -v sudo >/dev/null 2>&1 && { [ -t 0 ] || sudo -n true 2>/dev/null; }; then
        sudo sh -c "$command" && return 0
    fi
    echo "Watchkeep: could not install the device rules; as an administrator run:" >&2
    echo "  sudo sh -c $(printf '%q' "$command")" >&2
    return 0
}
install_device_rules

echo "Watchkeep: starting (it lives in the notification area;" \
     "$build/watchkeep --check says what the workstation still lacks)"
exec "$build/watchkeep"
