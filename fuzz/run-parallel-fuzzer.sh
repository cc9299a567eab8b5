#!/usr/bin/env bash
# Runs the range-reading fuzz target (serial read against threads and pieces)
# for a bounded time.
#
#   fuzz/run-parallel-fuzzer.sh [build-dir] [seconds] [jobs]
#
# build-dir defaults to build-fuzz (configured with clang and -DXMLSIFT_FUZZ=ON).
# Each seed of fuzz/corpus goes in behind a few choices of layout, read mode,
# packet mode and block size. Findings land in the work directory as crash-*.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build-fuzz}" && pwd)"
seconds="${2:-240}"
jobs="${3:-1}"
exe="$build/fuzz/parallel_fuzzer"
[ -x "$exe" ] || { echo "no $exe: configure with clang and -DXMLSIFT_FUZZ=ON" >&2; exit 1; }
work="${WORK:-$build/fuzz/parallel-work}"
mkdir -p "$work/corpus"
for seed in "$here"/corpus/*; do
  for choice in 00 13 26 39 4c 5f 72 85 f1; do
    { printf "\\x$choice"; cat "$seed"; } > "$work/corpus/$(basename "$seed").$choice"
  done
done
cp "$here"/parallel-corpus/* "$work/corpus/"
cd "$work"
"$exe" corpus -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -max_len=4096 -timeout=10 \
  -print_final_stats=1 2>&1 | tail -n 12
ls crash-* timeout-* oom-* 2>/dev/null || echo "no findings"
