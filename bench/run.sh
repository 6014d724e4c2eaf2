#!/usr/bin/env bash
# Builds the optimised host tools and runs every benchmark on corpora made from files on this
# machine: Inflate throughput against zlib and libdeflate, CRC-32, and whole-archive extraction
# by morvik-unzip against Info-ZIP unzip, 7zz and bsdtar (wall time and peak memory).
#
#   bash bench/run.sh [--quick]     --quick: smaller corpora, for a smoke run
#   MORVIK_BENCH_BUILD=build/<name>-release bash bench/run.sh   builds in a folder of one's own
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
quick=0
[ "${1:-}" = "--quick" ] && quick=1

build=${MORVIK_BENCH_BUILD:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
bin=$build/bin
corpus=build/bench-corpus
mkdir -p "$corpus"

echo "machine: $(uname -srm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg) (shared machine: figures of one run are comparable with each other)"
echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"

python3 bench/make_corpus.py "$corpus" $([ $quick = 1 ] && echo --quick)
echo
echo "== Inflate (raw Deflate streams, zlib level 6; MB/s of output per second of processor time, CRC included)"
"$bin/bench_inflate" "$corpus/text.bin" "$corpus/binary.bin" "$corpus/incompressible.bin"
echo
echo "== Whole-archive extraction"
python3 bench/extract_bench.py --morvik "$bin/morvik-unzip" --payload "$corpus/payload" --work build/bench-work
if [ -x "$bin/bench_legacy" ] || [ -f bench/legacy/run.sh ]; then
  echo
  echo "== Legacy methods"
  if [ -f bench/legacy/run.sh ]; then bash bench/legacy/run.sh "$bin" "$corpus"; else "$bin/bench_legacy"; fi
fi
