#!/usr/bin/env bash
# Builds the emulated i686 system the real stub runs in: a Debian i386 root file system with the
# kernel, Xvfb, xdotool and 32-bit Wine, a tiny initramfs, and a Wine prefix made by booting it
# once. Everything comes from Debian's packages. Writes vmlinuz, initrd.img and rootfs.img into
# OUT (made atomically: a half-built image is never left under that name). Needs root: the
# foreign chroot runs its maintainer scripts through qemu-i386-static, registered in binfmt_misc
# for the length of the build only.
#
#   build.sh OUT
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || { echo "build.sh: needs root (mmdebstrap --mode=root, binfmt_misc)" >&2; exit 2; }

work="$out.tmp"
rm -rf "$work"
mkdir -p "$work"
# mmdebstrap looks for the entry by this name (with the F flag it needs no interpreter inside).
binfmt_name=qemu-i386
registered=0
cleanup() {
  if [ $registered = 1 ] && [ -e /proc/sys/fs/binfmt_misc/$binfmt_name ]; then
    echo -1 >/proc/sys/fs/binfmt_misc/$binfmt_name
  fi
  rm -rf "$work/rootfs" "$work/initramfs" "$work/qemu"
}
trap cleanup EXIT
started=$(date +%s)
step() { echo "[i686 image $(($(date +%s) - started))s] $*"; }

# qemu-i386-static from Debian's qemu-user-static package, without installing that package
# (it would register every foreign architecture for good).
step "qemu-i386-static"
mkdir -p "$work/qemu"
(cd "$work/qemu" && apt-get download -q qemu-user-static >/dev/null)
dpkg-deb --fsys-tarfile "$work"/qemu/qemu-user-static_*.deb | tar -x -C "$work/qemu" ./usr/bin/qemu-i386-static
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
# i386 ELF executables; F: the interpreter is opened now, so it works inside the chroot too.
# An entry the machine already has (qemu-user-binfmt) is used as it is, and left in place.
if ! grep -qs '^flags:.*F' /proc/sys/fs/binfmt_misc/$binfmt_name; then
  [ -e /proc/sys/fs/binfmt_misc/$binfmt_name ] && echo -1 >/proc/sys/fs/binfmt_misc/$binfmt_name
  registered=1
  printf '%s' ":$binfmt_name:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$work/qemu/usr/bin/qemu-i386-static:F" \
    >/proc/sys/fs/binfmt_misc/register
fi

# The host's own Debian sources, so the image matches the host's release and mirror.
sources=/etc/apt/sources.list.d/debian.sources
if [ ! -f "$sources" ]; then
  . /etc/os-release
  sources="deb http://deb.debian.org/debian $VERSION_CODENAME main"
fi

step "mmdebstrap (i386)"
# update-initramfs is diverted to a no-op: under user emulation it takes far too long; the
# initramfs is built below on the host instead.
mmdebstrap --arch=i386 --variant=apt --mode=root -q \
  --include=linux-image-686,kmod,busybox-static,mount,procps,wine,wine32,libwine,fonts-wine,xvfb,xdotool,x11-utils,xauth \
  --essential-hook='chroot "$1" dpkg-divert --local --rename --add /usr/sbin/update-initramfs' \
  --essential-hook='ln -sf /bin/true "$1/usr/sbin/update-initramfs"' \
  --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*' \
  bookworm "$work/rootfs" "$sources"

install -m 755 "$here/vm-init" "$work/rootfs/sbin/vm-init"
echo morvik-i686 >"$work/rootfs/etc/hostname"

step "kernel and initramfs"
kver=$(ls "$work/rootfs/lib/modules" | head -1)
cp "$work/rootfs/boot/vmlinuz-$kver" "$work/vmlinuz"
# Only what mounting the root disk needs: virtio PCI and block, ext4, and their dependencies.
moddir="$work/rootfs/lib/modules/$kver"
declare -A seen=()
order=()
add_module() {  # $1: path relative to moddir; dependencies first
  local rel=$1 dep
  [ -n "${seen[$rel]:-}" ] && return
  seen[$rel]=1
  for dep in $(grep "^$rel:" "$moddir/modules.dep" | cut -d: -f2); do add_module "$dep"; done
  order+=("$rel")
}
for name in virtio_pci virtio_blk crc32c_generic ext4; do
  rel=$(grep -E "/$name\\.ko(\\.xz|\\.zst)?:" "$moddir/modules.dep" | cut -d: -f1)
  [ -n "$rel" ] || { echo "build.sh: module $name not found" >&2; exit 1; }
  add_module "$rel"
done
mkdir -p "$work/initramfs"/{bin,dev,proc,sys,newroot,modules}
cp "$work/rootfs/bin/busybox" "$work/initramfs/bin/busybox"
: >"$work/initramfs/modules/order"
for rel in "${order[@]}"; do
  base=$(basename "$rel")
  case $base in
  *.xz) xz -dc "$moddir/$rel" >"$work/initramfs/modules/${base%.xz}"; base=${base%.xz} ;;
  *.zst) zstd -qdc "$moddir/$rel" >"$work/initramfs/modules/${base%.zst}"; base=${base%.zst} ;;
  *) cp "$moddir/$rel" "$work/initramfs/modules/$base" ;;
  esac
  echo "$base" >>"$work/initramfs/modules/order"
done
install -m 755 "$here/initramfs-init" "$work/initramfs/init"
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet | gzip -9) >"$work/initrd.img"

step "disk image"
rm -rf "$work/rootfs/boot"/initrd* "$work/rootfs/usr/share/doc" "$work/rootfs/usr/share/man"
mkfs.ext4 -q -F -L morvik-i686 -d "$work/rootfs" "$work/rootfs.img" 3G
rm -rf "$work/rootfs"

step "Wine prefix (first boot)"
share="$work/share"
mkdir -p "$share"
cp "$here/prepare-prefix.sh" "$share/job.sh"
"$here/boot.sh" "$work" "$share" persistent
if [ "$(cat "$share/job.rc" 2>/dev/null)" != 0 ]; then
  echo "build.sh: preparing the Wine prefix failed:" >&2
  cat "$share/job.log" "$share/console.log" >&2 || true
  exit 1
fi
rm -rf "$share" "$work/initramfs" "$work/qemu"

rm -rf "$out"
mv "$work" "$out"
step "done: $(du -sh --apparent-size "$out/rootfs.img" | cut -f1) disk, $(du -sh "$out/rootfs.img" | cut -f1) allocated"
