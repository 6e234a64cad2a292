#!/bin/sh
# CTest wrapper for a device test that must run in the guest: builds the guest once into
# a cache folder, boots it with a private work folder, loads the device modules and runs
# TEST_BINARY there. Exits 77 (CTest: skipped) when qemu or the guest cannot be had.
# Usage: run-guest-test.sh TEST_BINARY [MODULE[:OPT=VAL+OPT=VAL...]]...
set -u
BIN=${1:?test binary}
shift
HERE=$(cd "$(dirname "$0")" && pwd)
SKIP=77
# The guest (kernel and modules) is built once into this folder (the build tree by default).
CACHE=${WATCHKEEP_VM_CACHE:-${WATCHKEEP_VM_DEFAULT_CACHE:-$(pwd)/vm-cache}}
# The guest sees the host's files, but its /tmp, /run and /root are its own: a cache there
# goes to /var/tmp instead.
case "$CACHE" in
  /tmp/*|/run/*|/root/*) CACHE=/var/tmp/watchkeep-vm-cache ;;
esac
mkdir -p "$CACHE" || { echo "SKIP: cannot make $CACHE"; exit $SKIP; }

for tool in qemu-system-x86_64 busybox cpio depmod apt-get dpkg-deb flock; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit $SKIP; }
done
[ -f /bin/busybox ] || { echo "SKIP: busybox-static is not installed"; exit $SKIP; }
# Several guest tests start at once under ctest -j: one builds the guest, the others wait
# for it (an unlocked second build would tear the first one's files away).
BUILD_LOG="$CACHE.build.$$.log"
if ! flock "$CACHE.lock" sh "$HERE/build-guest.sh" "$CACHE/guest" > "$BUILD_LOG" 2>&1; then
  echo "SKIP: the guest could not be built (no access to Debian's repository?)"
  tail -5 "$BUILD_LOG"; rm -f "$BUILD_LOG"
  exit $SKIP
fi
rm -f "$BUILD_LOG"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/wk-vm.XXXXXX")
# WATCHKEEP_VM_TEST_ARGS are handed to the test binary (e.g. the names of test functions).
# WATCHKEEP_VM_KEEP=1 keeps the work folder (console, test output) for a look afterwards.
[ "${WATCHKEEP_VM_KEEP:-0}" = 1 ] && echo "work folder: $WORK" || trap 'rm -rf "$WORK"' EXIT
# The test program goes into the work folder, which the guest shares: the build tree may
# sit where the guest has folders of its own.
cp "$BIN" "$WORK/test-binary" || { echo "FAIL: cannot copy $BIN"; exit 1; }
BIN=$WORK/test-binary
# Module list for the guest: "name" or "name:opt=val+opt=val".
MODS=""
for m in "$@"; do MODS="$MODS $m"; done
cat > "$WORK/guest.sh" <<GUEST
K=\$(ls $CACHE/guest/kroot/lib/modules)
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
for entry in $MODS; do
  name=\${entry%%:*}; opts=""
  [ "\$name" != "\$entry" ] && opts=\$(echo "\${entry#*:}" | tr '+' ' ')
  modprobe -d $CACHE/guest/kroot -S \$K \$name \$opts || echo "modprobe \$name FAILED"
done
udevadm settle 2>/dev/null
# USB gadgets (device tests of USB HID devices) are made through configfs.
mount -t configfs none /sys/kernel/config 2>/dev/null
mkdir -p $WORK/home $WORK/runtime && chmod 700 $WORK/runtime
ls /dev/video* /dev/hidraw* /dev/input/js* 2>/dev/null
export WATCHKEEP_IN_GUEST=1 HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/runtime QT_QPA_PLATFORM=offscreen
export QTEST_FUNCTION_TIMEOUT=180000 GST_REGISTRY=$WORK/gst-registry.bin QT_LOGGING_RULES="qt.qpa.*=false"
cd $WORK
touch $WORK/started
"$BIN" ${WATCHKEEP_VM_TEST_ARGS:-} > $WORK/test.log 2>&1
echo \$? > $WORK/rc
GUEST
start=$(date +%s)
# The guest goes with the test: a stopped test (CTest's time-out) stops qemu too.
timeout "${WATCHKEEP_VM_TIMEOUT:-1200}" sh "$HERE/run-vm.sh" "$CACHE/guest" "$WORK" > "$WORK/console.log" 2>&1 &
VM=$!
trap 'kill $VM 2>/dev/null' TERM INT
wait $VM
echo "guest ran for $(( $(date +%s) - start )) s"
cat "$WORK/test.log" 2>/dev/null
if [ ! -f "$WORK/started" ]; then
  echo "SKIP: the guest did not come up; console:"
  tail -30 "$WORK/console.log"
  exit $SKIP
fi
if [ ! -f "$WORK/rc" ]; then
  echo "FAIL: the test did not finish in the guest; console:"
  tail -30 "$WORK/console.log"
  exit 1
fi
exit "$(cat "$WORK/rc")"
