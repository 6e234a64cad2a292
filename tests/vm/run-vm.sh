#!/bin/sh
# Boots the guest made by build-guest.sh and runs WORK/guest.sh inside it, as root, with
# the host's / mounted read-only (host-built binaries run unchanged) and WORK mounted
# read-write. Software emulation only: KVM guests hang on the build hosts.
# Usage: run-vm.sh GUESTDIR WORKDIR
GUEST=${1:?guest dir}
WORK=${2:?work dir}
K=$(ls "$GUEST/kroot/lib/modules")
exec qemu-system-x86_64 -machine accel=tcg -cpu max -smp "${WATCHKEEP_VM_CPUS:-2}" -m 2048 \
  -nographic -no-reboot \
  -kernel "$GUEST/kroot/boot/vmlinuz-$K" -initrd "$GUEST/initrd.gz" \
  -append "console=ttyS0 loglevel=4 panic=-1 probe_work=$WORK probe_guest=$GUEST" \
  -fsdev local,id=r,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=r,mount_tag=hostroot \
  -fsdev local,id=g,path="$GUEST",security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=g,mount_tag=guest \
  -fsdev local,id=w,path="$WORK",security_model=none,multidevs=remap \
  -device virtio-9p-pci,fsdev=w,mount_tag=work \
  -nic none
