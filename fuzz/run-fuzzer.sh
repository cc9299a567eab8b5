#!/usr/bin/env bash
# Runs the libFuzzer target for a bounded time.
#
#   fuzz/run-fuzzer.sh [build-dir] [seconds] [jobs]
#
# build-dir defaults to build-fuzz (configured with clang and -DXMLSIFT_FUZZ=ON).
# The seed documents of fuzz/corpus are copied into a work corpus with a
# three-byte configuration prefix each (exact and repair mode, window 1 or
# 2 KiB, several read chunks and ways of driving); crashes land in the work
# directory as crash-*.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build-fuzz}" && pwd)"
seconds="${2:-240}"
jobs="${3:-4}"
exe="$build/fuzz/filter_fuzzer"
[ -x "$exe" ] || { echo "no $exe: configure with clang and -DXMLSIFT_FUZZ=ON" >&2; exit 1; }
work="${WORK:-$build/fuzz/work}"
mkdir -p "$work/corpus"
for seed in "$here"/corpus/*; do
  name="$(basename "$seed")"
  for prefix in '\x01\x00\x00' '\x02\x07\x04' '\x01\x01\x1c' '\x02\x00\x11' '\x01\x03\x16' \
                '\x06\x00\x00' '\x07\x07\x04' '\x06\x01\x1c' '\x07\x00\x11' '\x06\x03\x16'; do
    tag="$(printf '%s' "$prefix" | tr -d '\\x')"
    { printf "$prefix"; cat "$seed"; } > "$work/corpus/$name.$tag"
  done
done
cd "$work"
"$exe" corpus -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -max_len=4096 -timeout=10 \
  -print_final_stats=1 2>&1 | tail -n 40
ls crash-* timeout-* oom-* 2>/dev/null || echo "no crashes"
