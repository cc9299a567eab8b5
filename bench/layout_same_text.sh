#!/usr/bin/env bash
# The readable layout's output of a new build against an older one, on the
# XML documents of this machine (400 spread over those found under /usr/share, or
# the files listed in FILES, one a line): each document with the default
# options, with --attributes=all and with --exact; standard output, warnings
# and exit status must be the same byte for byte.
#
#   bench/layout_same_text.sh OLD-BUILD [NEW-BUILD]
#
# NEW-BUILD defaults to build. Prints the documents that differ; exits 1 if any.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 OLD-BUILD [NEW-BUILD]" >&2; exit 2; }
old="$(cd "$1" && pwd)/xmlsift"
new="$(cd "${2:-$here/../build}" && pwd)/xmlsift"
for exe in "$old" "$new"; do [ -x "$exe" ] || { echo "no $exe" >&2; exit 2; }; done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ -n "${FILES:-}" ]; then
  cp "$FILES" "$work/list"
else
  find /usr/share \( -name '*.xml' -o -name '*.xhtml' -o -name '*.page' -o -name '*.svg' \) -type f 2>/dev/null |
    LC_ALL=C sort >"$work/all"
  # 400 spread over the whole list, so that many folders (vocabularies) come in
  awk -v n="$(wc -l <"$work/all")" 'n <= 400 || (NR - 1) % int(n / 400) == 0' "$work/all" | head -400 >"$work/list"
fi
run() {  # exe options file name -> one record of output, warnings and status
  "$1" $2 -- "$3" >"$work/$4.out" 2>"$work/$4.err"
  echo "status $?" >>"$work/$4.err"
  cat "$work/$4.out" "$work/$4.err" >"$work/$4"
}
documents=0 differ=0
while IFS= read -r file; do
  documents=$((documents + 1))
  for options in "" "--attributes=all" "--exact"; do
    run "$old" "$options" "$file" old
    run "$new" "$options" "$file" new
    if ! cmp -s "$work/old" "$work/new"; then
      echo "differs: ${options:-default} $file"
      differ=$((differ + 1))
    fi
  done
done <"$work/list"
echo "$documents documents, 3 option sets each: $differ outputs differ"
[ "$differ" -eq 0 ]
