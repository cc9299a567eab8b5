#!/usr/bin/env bash
# Instructions per input byte of the filter on fixed 1 MB workloads.
#
#   bench/callgrind.sh [build-dir] [workload...]
#
# build-dir defaults to build-bench (a Release build); workloads default to
# "text markup"; each is read in exact and in repair mode. Only instructions
# executed inside VwStreamRead are counted (the counting output routines it
# calls included); document generation, open and close are outside. Set KEEP=1 to keep callgrind.out.* for callgrind_annotate.
# RUNS=1: the host registers the text-run routine beside EmitChar. A workload
# tags:TAG (TAG repeated, e.g. 'tags:<p>') also gets its instructions per tag.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build-bench}" && pwd)"
shift || true
workloads=("$@")
[ ${#workloads[@]} -eq 0 ] && workloads=(text markup)
exe="$build/bench/workload"
[ -x "$exe" ] || { echo "no $exe: build the bench targets first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
out="$(mktemp -d)"
trap '[ "${KEEP:-0}" = 1 ] || rm -rf "$out"' EXIT
printf '%-12s %-7s %10s %14s %10s %8s\n' workload mode bytes instructions Ir/byte Ir/tag
n=0
for w in "${workloads[@]}"; do
  for mode in exact repair; do
    # Numbered: a workload's name may hold a "/".
    n=$((n + 1))
    file="$out/callgrind.out.$n.$mode"
    line="$(XMLSIFT_READ_MODE=$mode XMLSIFT_TEXT_RUNS=${RUNS:-0} valgrind --tool=callgrind --toggle-collect=VwStreamRead \
              --callgrind-out-file="$file" "$exe" "$w" 1048576 2>/dev/null)"
    bytes="$(awk '{print $2}' <<<"$line")"
    ir="$(awk '/^summary:/ {print $2}' "$file")"
    tag=""
    [[ "$w" == tags:* ]] && tag="${w#tags:}"
    awk -v w="$w" -v m="$mode" -v b="$bytes" -v i="$ir" -v t="${#tag}" \
      'BEGIN { printf "%-12s %-7s %10d %14d %10.2f", w, m, b, i, i / b;
               if (t > 0) printf " %8.1f", i / int(b / t); printf "\n" }'
  done
done
[ "${KEEP:-0}" = 1 ] && echo "callgrind output kept in $out"
exit 0
