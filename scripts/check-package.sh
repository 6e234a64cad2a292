#!/usr/bin/env bash
# Installs a built package on this machine (apt-get install ./watchkeep_*.deb) and checks
# the installed files: what the package holds, that every program answers --help and
# --version, that the site programs go into a drop folder, and that watchkeep --check runs
# and reports every item. Whether the machine has a scanner, sound or Wine is not asked:
# on a build machine some items are rightly FAILED.
#   check-package.sh [DEB]   (default: the newest dist/watchkeep_*_amd64.deb)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deb="${1:-$(ls -t "$top"/dist/watchkeep_*_amd64.deb | head -n 1)}"
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
version="$(dpkg-deb -f "$deb" Version)"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
# --reinstall: a package of the same version built again replaces the installed one.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install --reinstall -y -qq "$deb" >/dev/null

failures=0
fail() {
    echo "check-package: FAIL: $*" >&2
    failures=$((failures + 1))
}

for file in /usr/bin/watchkeep /usr/bin/watchkeep-install-site-programs \
        /usr/bin/ostrel-side /usr/bin/wk-paradox /usr/bin/wk-recover-recordings \
        /usr/lib/watchkeep/vazuvurid /usr/lib/watchkeep/wav2wma /usr/lib/watchkeep/wma2wav \
        /usr/lib/watchkeep/ostrel-side /usr/lib/watchkeep/wk-paradox \
        /usr/lib/watchkeep/wk-recover-recordings /usr/lib/watchkeep/wk-winlaunch.exe \
        /etc/xdg/autostart/watchkeep.desktop /usr/share/applications/watchkeep.desktop \
        /usr/share/icons/hicolor/scalable/apps/watchkeep.svg \
        /usr/share/doc/watchkeep/copyright /usr/share/doc/watchkeep/admin.md.gz \
        /usr/share/man/man1/watchkeep.1.gz /usr/share/man/man1/watchkeep-install-site-programs.1.gz \
        /usr/share/man/man1/ostrel-side.1.gz /usr/share/man/man1/vazuvurid.1.gz \
        /usr/share/man/man1/wav2wma.1.gz /usr/share/man/man1/wma2wav.1.gz \
        /usr/share/man/man1/wk-paradox.1.gz /usr/share/man/man1/wk-recover-recordings.1.gz; do
    dpkg -S "$file" >/dev/null 2>&1 || fail "the package does not hold $file"
done
if [ -e "$top/packaging/udev/70-watchkeep-devices.rules" ]; then
    dpkg -L watchkeep | grep -q '/udev/rules.d/70-watchkeep-devices.rules$' ||
        fail "the package does not hold the udev rules"
fi

[ "$(/usr/bin/watchkeep --version)" = "watchkeep $version" ] ||
    fail "watchkeep --version says '$(/usr/bin/watchkeep --version)', the package is $version"
sh "$top/tests/packaging/test_help_version.sh" "$version" /usr/bin/watchkeep \
    /usr/bin/watchkeep-install-site-programs /usr/bin/ostrel-side /usr/bin/wk-paradox \
    /usr/bin/wk-recover-recordings /usr/lib/watchkeep/vazuvurid /usr/lib/watchkeep/wav2wma \
    /usr/lib/watchkeep/wma2wav >/dev/null || fail "a program does not answer --help or --version"

# A user's drop folder, set up with the installed site programs, then checked.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export WATCHKEEP_DROP_FOLDER="$scratch/corbeck" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
/usr/bin/watchkeep-install-site-programs >/dev/null || fail "watchkeep-install-site-programs failed"
status=0
/usr/bin/watchkeep --check >"$scratch/check" 2>"$scratch/check.err" || status=$?
cat "$scratch/check"
[ "$status" -eq 0 ] || [ "$status" -eq 1 ] || fail "watchkeep --check ended with $status: $(cat "$scratch/check.err")"
for item in "drop folder" "Wine" "site program VAZUVURID.EXE" "site program WAV2WMA.exe" \
        "site program WMA2WAV.EXE" "site program SWITCH.EXE" "site program transcribeletter.exe" \
        "table specialist.DB" "table PLETS.DB" "template empty.wav" "template blankpaper.jpg" \
        "scanners" "sound input" "sound output" "cameras" "dictation device" "joystick" \
        "booking component" "Watchkeep"; do
    grep -Eq "^(OK|WARNING|FAILED) +$item: " "$scratch/check" || fail "watchkeep --check has no line for $item"
done
for program in VAZUVURID.EXE WAV2WMA.exe WMA2WAV.EXE; do
    grep -Eq "^OK +site program $program: .*\(native\)$" "$scratch/check" ||
        fail "the installed $program is not found ready in the drop folder"
done
if grep -q '^FAILED' "$scratch/check"; then
    [ "$status" -eq 1 ] || fail "watchkeep --check reported FAILED items but ended with 0"
else
    [ "$status" -eq 0 ] || fail "watchkeep --check reported no FAILED item but ended with $status"
fi

if [ "$failures" -ne 0 ]; then
    echo "check-package: $failures failures" >&2
    exit 1
fi
echo "check-package: $deb installed and checked"
