#!/usr/bin/env bash
# Runs every test suite: host unit tests (ASan+UBSan), fuzz smoke runs, PE inspection of both
# Windows builds, and the end-to-end scenarios under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

jobs=$(nproc)
status=0
run_suite() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  if ! ctest --test-dir "build/$preset" --output-on-failure -j "$jobs"; then status=1; fi
}

run_suite host
run_suite fuzz
run_suite win32
run_suite win64
exit $status
