#!/usr/bin/env bash
# Instructions per tag of the filter on documents that are one tag repeated
# and nothing else (the host's counting routines included), exact and repair.
#
#   bench/tag_cost.sh [build-dir] [tag...]
#
# build-dir defaults to build-bench (a Release build); tags default to
# '<p>' '</p>' '<p a="1">' '<br/>'. Counted as bench/callgrind.sh counts:
# only inside VwStreamRead, over 256 KiB.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build-bench}" && pwd)"
shift || true
tags=("$@")
[ ${#tags[@]} -eq 0 ] && tags=('<p>' '</p>' '<p a="1">' '<br/>')
exe="$build/bench/workload"
[ -x "$exe" ] || { echo "no $exe: build the bench targets first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf '%-14s %-7s %8s %12s %8s\n' tag mode tags instructions Ir/tag
for tag in "${tags[@]}"; do
  for mode in exact repair; do
    file="$out/callgrind.out"
    line="$(XMLSIFT_READ_MODE=$mode valgrind --tool=callgrind --toggle-collect=VwStreamRead \
              --callgrind-out-file="$file" "$exe" "tags:$tag" 262144 2>/dev/null)"
    bytes="$(awk '{print $2}' <<<"$line")"
    ir="$(awk '/^summary:/ {print $2}' "$file")"
    awk -v t="$tag" -v m="$mode" -v b="$bytes" -v n="${#tag}" -v i="$ir" \
      'BEGIN { k = b / n; printf "%-14s %-7s %8d %12d %8.1f\n", t, m, k, i, i / k }'
  done
done
