#!/usr/bin/env bash
# Runs the conversion fuzz target for a bounded time.
#
#   fuzz/run-conversion-fuzzer.sh [build-dir] [seconds] [jobs]
#
# build-dir defaults to build-fuzz (configured with clang and -DXMLSIFT_FUZZ=ON).
# Each UTF-8 seed of fuzz/conversion-corpus is written through iconv in every
# encoding of the target's list that has its characters, behind the byte that
# chooses that encoding; the other corpus files are inputs as they are.
# Findings land in the work directory as crash-* or timeout-*.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build-fuzz}" && pwd)"
seconds="${2:-240}"
jobs="${3:-1}"
exe="$build/fuzz/conversion_fuzzer"
[ -x "$exe" ] || { echo "no $exe: configure with clang and -DXMLSIFT_FUZZ=ON" >&2; exit 1; }
work="${WORK:-$build/fuzz/conversion-work}"
mkdir -p "$work/corpus"
# The order of ConversionEncodings in conversion_driver.h.
encodings=(UTF-32 UTF-32LE UTF-16 UTF-16BE ISO-2022-KR UTF-7 CP1255 IBM930 GB18030 KOI8-R)
for seed in "$here"/conversion-corpus/*; do
  name="$(basename "$seed")"
  if [ "${name%.xml}" = "$name" ]; then cp "$seed" "$work/corpus/$name"; continue; fi
  for i in "${!encodings[@]}"; do
    if iconv -f UTF-8 -t "${encodings[$i]}" "$seed" > "$work/encoded" 2>/dev/null; then
      { printf "\\x$(printf %02x "$i")"; cat "$work/encoded"; } > "$work/corpus/$name.$i"
    fi
  done
done
cd "$work"
"$exe" corpus -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -max_len=4096 -timeout=10 \
  -print_final_stats=1 2>&1 | tail -n 12
ls crash-* timeout-* oom-* 2>/dev/null || echo "no findings"
