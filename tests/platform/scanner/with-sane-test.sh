#!/bin/sh
# Runs a test program against SANE's "test" backend only: a private configuration
# folder lists no other backend, so no real scanner is ever probed or driven.
#   WK_SANE_BACKENDS       backends to list (default "test"; empty: no scanner at all)
#   WK_SANE_TEST_SETTINGS  more lines for test.conf, separated by commas (later lines win)
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/wk-sane.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
printf '%s\n' "${WK_SANE_BACKENDS-test}" > "$dir/dll.conf"
cat > "$dir/test.conf" <<'CONF'
number_of_devices 2
mode Gray
depth 8
hand-scanner false
three-pass false
three-pass-order RGB
resolution_min 1.0
resolution_max 1200.0
resolution_quant 1.0
resolution 50.0
test-picture "Solid black"
invert-endianess false
read-limit false
read-limit-size 1
read-delay false
read-delay-duration 1000
read-status-code "Default"
fuzzy-parameters false
ppl-loss 0
non-blocking false
select-fd false
enable-test-options false
geometry_min 0.0
geometry_max 200.0
geometry_quant 1.0
tl_x 0.0
tl_y 0.0
br_x 80.0
br_y 100.0
CONF
if [ -n "${WK_SANE_TEST_SETTINGS:-}" ]; then
    printf '%s\n' "$WK_SANE_TEST_SETTINGS" | tr , '\n' >> "$dir/test.conf"
fi
SANE_CONFIG_DIR="$dir"
export SANE_CONFIG_DIR
unset SANE_DEFAULT_DEVICE || true
# SANE's test backend cancels its reader thread asynchronously; when the cancel lands while
# that thread is inside the C library's allocator, the backend itself deadlocks in its
# cancel call (seen under heavy load). A run that hangs is stopped and tried again, at most
# three runs in all, and says so, so that a hang of ours would still fail.
tries=0
while :; do
    tries=$((tries + 1))
    status=0
    timeout --kill-after=5 "${WK_SANE_RUN_SECONDS:-60}" "$@" || status=$?
    if [ "$status" -ne 124 ] && [ "$status" -ne 137 ]; then
        exit "$status"
    fi
    if [ "$tries" -ge 3 ]; then
        echo "with-sane-test: the run hung $tries times" >&2
        exit "$status"
    fi
    echo "with-sane-test: the run hung (SANE test backend cancel); trying again" >&2
done
