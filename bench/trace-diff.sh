#!/usr/bin/env bash
# Compares every call the filter makes, over the generated corpora and the
# seed and example documents, between the filter of revision REV and the one
# in build-dir: the check that a change leaves what a host sees untouched.
#
#   bench/trace-diff.sh REV [build-dir]
#
# build-dir (default build-bench) must hold bench/trace_corpus. REV's filter is
# built in a temporary work tree; trace_corpus uses only the public entry
# points, so the same program drives both filters. Exit status 0: no difference.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
rev="${1:?usage: bench/trace-diff.sh REV [build-dir]}"
build="$(cd "${2:-$root/build-bench}" && pwd)"
tool="$build/bench/trace_corpus"
[ -x "$tool" ] || { echo "no $tool: build the bench targets first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'git -C "$root" worktree remove --force "$work/tree" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
git -C "$root" worktree add --detach "$work/tree" "$rev" >/dev/null 2>&1
cmake -S "$work/tree" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXMLSIFT_TESTS=OFF >/dev/null
cmake --build "$work/build" --target xmlsift_filter qorut qorfut >/dev/null
files=("$root"/fuzz/corpus/*.xml "$root"/examples/*.xml)
LD_LIBRARY_PATH="$work/build" "$tool" "${files[@]}" >"$work/before.txt"
"$tool" "${files[@]}" >"$work/after.txt"
if diff "$work/before.txt" "$work/after.txt"; then
  echo "same calls: $(wc -l <"$work/after.txt") document runs"
else
  exit 1
fi
