#!/usr/bin/env bash
# The main job: set up, build the stubs and the host tools, and say where they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
for preset in win32 win64 release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done
echo "i686 stub (the product): build/win32/bin/morvik-stub.exe"
echo "x86_64 stub (for Wine):   build/win64/bin/morvik-stub.exe"
echo "host tools:               build/release/bin/"
