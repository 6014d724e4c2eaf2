#!/bin/sh
# Runs an i386 Linux program under qemu-i386 as the processor MORVIK_QEMU_CPU names, and tells
# the program which processor-feature paths that processor must get (tests/unit/
# processor_paths_test.cpp checks them). Programs the tests start (morvik-pack, morvik-unzip) go
# through this script too (MORVIK_TOOL_EMULATOR).
#   pentium3 (the default): no SSE2, no carry-less multiply, no BMI2; the oldest kind the stub
#            targets, so nothing built for it may need more.
#   Haswell: carry-less multiply and BMI2 (the i686 build has no BMI2 loop: it keeps "plain").
cpu=${MORVIK_QEMU_CPU:-pentium3}
case $cpu in
pentium3 | core2duo) crc=tables ;;
Haswell | max) crc=folding ;;
*) echo "qemu-user.sh: no expected paths known for processor '$cpu'" >&2; exit 2 ;;
esac
MORVIK_QEMU_CPU=$cpu MORVIK_EXPECT_CRC32_METHOD=$crc MORVIK_EXPECT_FAST_LOOP=plain MORVIK_TOOL_EMULATOR=$0 \
  exec qemu-i386 -cpu "$cpu" "$@"
