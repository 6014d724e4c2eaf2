#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages. Idempotent: when every
# package is already present it only checks and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev llvm
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 xvfb xdotool imagemagick icoutils
  zip unzip 7zip libarchive-tools osslsigncode openssl python3 python3-pefile zopfli
  zlib1g-dev libdeflate-dev libdeflate-tools googletest libgtest-dev libgmock-dev libbenchmark-dev
  valgrind time locales
  qemu-user g++-multilib lib32z1-dev
  qemu-system-x86 mmdebstrap arch-test cpio e2fsprogs xz-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
