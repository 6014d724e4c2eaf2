#!/usr/bin/env bash
# Runs every test suite: host unit tests (ASan+UBSan), the same tests built for i686 and run
# under qemu-i386, fuzz smoke runs, PE inspection of both Windows builds, the end-to-end
# scenarios under Wine, and the real i686 stub in an emulated i386 system (its image is built
# the first time, under an hour, and cached). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

jobs=$(nproc)
status=0
run_suite() {
  local preset=$1 started=$SECONDS
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  if ! ctest --test-dir "build/$preset" --output-on-failure -j "$jobs"; then status=1; fi
  echo "== $preset: $((SECONDS - started)) s"
}

run_suite host
run_suite host-i686
run_suite fuzz
run_suite win32
run_suite win64
echo "== i686 system: the real stub in an emulated i386 system, beside the x86_64 stub"
started=$SECONDS
if ! python3 tests/i686/run_system_tests.py --win32 build/win32 --win64 build/win64 --host-bin build/host/bin; then
  status=1
fi
echo "== i686 system: $((SECONDS - started)) s"
exit $status
