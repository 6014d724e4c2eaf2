#!/usr/bin/env bash
# The legacy decoders (Shrink, Reduce 1-4, Implode in its four variants) on a few MB of text packed
# by the test encoders: morvik's decoders in process, then whole-archive tests by morvik-unzip,
# Info-ZIP unzip -t and 7zz t on the same archives (where those tools support the method), then
# morvik's decoders and the same tools on the large entries of the real fixture archives.
#
#   bash bench/legacy/run.sh [BIN_DIR CORPUS_DIR]     (bench/run.sh passes both)
# Alone it builds the release tools into build/legacy-release and takes its text from the shared
# benchmark corpus if present, else from the headers in /usr/include.
set -euo pipefail
cd "$(dirname "$0")/../.."
megabytes=${LEGACY_BENCH_MB:-4}
work=build/legacy-bench
mkdir -p "$work"
if [ $# -ge 2 ]; then
  bin=$1
  text=$2/text.bin
else
  cmake --preset release -B build/legacy-release >/dev/null
  cmake --build build/legacy-release -j2 --target bench_legacy morvik-unzip >/dev/null
  bin=build/legacy-release/bin
  text=build/bench-corpus/text.bin
fi
if [ ! -f "$text" ]; then
  text=$work/headers.txt
  [ -f "$text" ] || find /usr/include -type f -name '*.h' | sort | xargs cat > "$text"
fi
fixtures=${MORVIK_FIXTURES_DIR:-../shared/fixtures}/legacy

# Median wall time of three runs of a command, in seconds; "-" when the tool fails on the archive.
time_tool() {
  local times=()
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    if ! "$@" >/dev/null 2>&1; then echo "-"; return; fi
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}

rate() {  # bytes, seconds -> MB/s
  if [ "$2" = "-" ]; then echo "unsupported"; else echo "scale=1; $1 / $2 / 1000000" | bc; fi
}

echo "-- decoders in process, ${megabytes} MB of text ($(basename "$text"))"
"$bin/bench_legacy" pack "$text" "$megabytes" "$work"
echo
echo "-- whole-archive test of the same archives, MB/s of output (median of 3; process start included)"
printf '%-15s %12s %12s %12s\n' archive morvik-unzip "unzip -t" "7zz t"
size=$(echo "$megabytes * 1000000 / 1" | bc)
for zip in "$work"/*.zip; do
  name=$(basename "$zip" .zip)
  printf '%-15s %12s %12s %12s\n' "$name" \
    "$(rate "$size" "$(time_tool "$bin/morvik-unzip" test "$zip")")" \
    "$(rate "$size" "$(time_tool unzip -tqq "$zip")")" \
    "$(rate "$size" "$(time_tool 7zz t "$zip")")"
done
if [ -d "$fixtures" ]; then
  echo
  echo "-- decoders in process on the real archives' entries of 100 KB and more"
  "$bin/bench_legacy" real "$fixtures"/d2-pkz110.zip "$fixtures"/d2-pkz90-b1.zip "$fixtures"/d2-pkz90-b4.zip \
    "$fixtures"/cc-lorem-ipsum-implode.zip "$fixtures"/d2-implode.zip "$fixtures"/sc-shrink.zip
  echo
  echo "-- whole-archive test of real archives, wall seconds (median of 3)"
  printf '%-22s %12s %12s %12s\n' archive morvik-unzip "unzip -t" "7zz t"
  for zip in "$fixtures"/d2-pkz110.zip "$fixtures"/d2-pkz90-b1.zip "$fixtures"/d2-implode.zip \
    "$fixtures"/cc-moby-imploded.zip; do
    printf '%-22s %12s %12s %12s\n' "$(basename "$zip")" "$(time_tool "$bin/morvik-unzip" test "$zip")" \
      "$(time_tool unzip -tqq "$zip")" "$(time_tool 7zz t "$zip")"
  done
fi
