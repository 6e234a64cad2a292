#!/bin/sh
# Builds the small guest the device tests run in: Debian's own kernel (uhid, uinput,
# joydev, evdev, hid-generic, vivid and snd-aloop as modules) plus a busybox initramfs
# whose init mounts the host's / read-only over 9p, chroots into it and runs WORK/guest.sh.
# Needs: qemu-system-x86 busybox-static kmod cpio, and Debian's apt repository for the
# kernel package. Usage: build-guest.sh OUTDIR   (a finished OUTDIR is left as it is)
set -eu
OUT=${1:?usage: build-guest.sh OUTDIR}
HERE=$(cd "$(dirname "$0")" && pwd)
STAMP=$(cksum < "$HERE/initrd-init")
mkdir -p "$OUT"
cd "$OUT"
if [ -f ready ] && [ -d kroot ]; then
  # The kernel is kept; the initramfs follows its init script.
  [ "$(cat ready)" = "$STAMP" ] && exit 0
  rm -f initrd.gz && make_initrd_only=1
fi
if [ -z "${make_initrd_only:-}" ]; then
rm -rf kroot initrd initrd.gz ./*.deb
KPKG=$(apt-cache depends linux-image-amd64 | sed -n 's/.*Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -1)
[ -n "$KPKG" ] || { echo "cannot find the kernel package"; exit 1; }
apt-get download "$KPKG" 2>&1
dpkg-deb -x "$KPKG"_*.deb kroot
rm -f ./*.deb
K=$(ls kroot/lib/modules)
depmod -b kroot "$K"
fi
K=$(ls kroot/lib/modules)
rm -rf initrd
mkdir -p initrd/bin initrd/mods initrd/dev initrd/proc initrd/sys initrd/newroot
cp /bin/busybox initrd/bin/busybox
for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci 9pnet 9pnet_virtio netfs fscache 9p; do
  f=$(find kroot/lib/modules -name "$m.ko*" | head -1)
  case "$f" in *.xz) xz -dc "$f" > "initrd/mods/$m.ko" ;; *) cp "$f" "initrd/mods/$m.ko" ;; esac
done
cp "$HERE/initrd-init" initrd/init && chmod +x initrd/init
(cd initrd && find . | cpio -o -H newc 2>/dev/null | gzip -9) > initrd.gz
echo "$STAMP" > ready
echo "guest ready in $OUT (kernel $K)"
