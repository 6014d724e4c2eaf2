#!/usr/bin/env bash
# Boots the emulated i686 system in IMAGE_DIR with SHARE as its 9p share; the guest runs
# SHARE/job.sh and writes job.log and job.rc there. By default the disk is a snapshot (each boot
# starts from the same prepared disk, nothing is kept); "persistent" writes to it (image build).
#
#   boot.sh IMAGE_DIR SHARE [persistent]
set -euo pipefail
image=$1 share=$2 mode=${3:-snapshot}
snapshot=on
[ "$mode" = persistent ] && snapshot=off
rm -f "$share/job.rc" "$share/job.log"
# smap/smep off: with them the guest kernel oopses on Wine's user-mode iret.
exec timeout "${MORVIK_I686_BOOT_TIMEOUT:-1800}" qemu-system-i386 -machine pc,accel=tcg \
  -cpu max,smap=off,smep=off -smp 1 -m 1024 -nographic -no-reboot -monitor none \
  -serial "file:$share/console.log" \
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 quiet panic=-1" \
  -drive "file=$image/rootfs.img,format=raw,if=virtio,cache=unsafe,snapshot=$snapshot" \
  -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" -nic none </dev/null
