#!/usr/bin/env bash
# The demo: set up, build the stubs and the host tools, package examples/ with morvik-pack, run
# the installer headless under Wine and print what it did. Everything it makes lands in
# build/demo/. MORVIK_DEMO_BUILD_ROOT puts the build trees somewhere else than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
root=${MORVIK_DEMO_BUILD_ROOT:-build}
demo=$root/demo
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

# Builds quietly; on failure shows the end of the log.
build() {
  local preset=$1
  shift
  local log=$demo/build-$preset.log
  if ! { cmake --preset "$preset" -B "$root/$preset" && cmake --build "$root/$preset" -j "$jobs" "$@"; } >"$log" 2>&1
  then
    tail -n 40 "$log"
    echo "demo: the $preset build failed; the whole log is in $log" >&2
    exit 1
  fi
  echo "  $preset: $root/$preset"
}

# The package folder: examples/payload, SETUP.EXE for the architecture, and a large file of
# repeated text. It compresses to almost nothing but takes a moment to write out, so that the
# status windows stay up long enough to be seen and photographed.
stage() {
  local folder=$1 setup=$2
  rm -rf "$folder"
  mkdir -p "$folder"
  cp -R examples/payload/. "$folder/"
  cp "$setup" "$folder/SETUP.EXE"
  local line='Filler: this file only makes the extraction last long enough to watch.'
  python3 -c "import sys; open(sys.argv[1], 'w').write((sys.argv[2] + '\n') * 550000)" "$folder/data/filler.txt" "$line"
}

step "1/4 Debian packages (scripts/bootstrap.sh)"
bash scripts/bootstrap.sh
echo "  all there"

step "2/4 Build: the i686 stub (the product), the x86_64 stub (for Wine), the host tools"
mkdir -p "$demo"
build win32
build win64
build release --target morvik-pack morvik-unzip

step "3/4 Package examples/ with morvik-pack"
pack=$root/release/bin/morvik-pack
stage "$demo/package-i686" "$root/win32/examples/demo-setup.exe"
stage "$demo/package-x64" "$root/win64/examples/demo-setup.exe"
mkdir -p "$demo/i686" "$demo/x64"
for arch in i686 x64; do
  stub=$root/win32/bin/morvik-stub.exe
  if [ "$arch" = x64 ]; then stub=$root/win64/bin/morvik-stub.exe; fi
  echo "  \$ $pack --stub $stub --folder $demo/package-$arch -o $demo/$arch/MorvikDemo.exe"
  "$pack" --stub "$stub" --folder "$demo/package-$arch" -o "$demo/$arch/MorvikDemo.exe" 2>&1 | sed 's/^/    /'
done
echo "  \$ $pack --list $demo/i686/MorvikDemo.exe"
"$pack" --list "$demo/i686/MorvikDemo.exe" | sed 's/^/    /'

step "4/4 Install under Wine, headless: $demo/x64/MorvikDemo.exe, as an end user starts it"
status=0
MORVIK_WINE_BUILD_DIR=$root/win64 python3 scripts/demo_run.py "$demo/x64/MorvikDemo.exe" "$demo/package-x64" \
  "$demo/shots" || status=$?

step "Where things are"
echo "  the product, an i686 installer:  $demo/i686/MorvikDemo.exe"
echo "  i686 stub:                       $root/win32/bin/morvik-stub.exe"
echo "  x86_64 stub (for Wine):          $root/win64/bin/morvik-stub.exe"
echo "  host tools:                      $root/release/bin/morvik-pack, $root/release/bin/morvik-unzip"
echo "  demo took $((SECONDS - started)) s"
exit $status
