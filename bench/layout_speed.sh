#!/usr/bin/env bash
# Instructions per input byte of the host library's whole run (XsTextRun:
# the filter and the text path) in the lines and in the readable layout, on
# a 1 MB prose document and a 1 MB markup-heavy one, through the example host.
# The filter's part (the instructions run in libxmlsift) and the host's (the
# rest: the host library, the C library) are shown apart.
#
#   bench/layout_speed.sh [build-dir]
#
# build-dir defaults to build; it needs examples/xmlsift_text_host.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
exe="$build/examples/xmlsift_text_host"
[ -x "$exe" ] || { echo "no $exe: build the examples first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
prose = ("<p>The quick brown fox jumps over the lazy dog, and then it <em>runs</em> far away into the "
         "woods where nobody can see it any more; a reader reads on.</p>\n")
markup = ('<tr><td class="c1"><a href="x/y.html" title="t">a</a></td><td><b>b</b><i>c</i></td>'
          '<td><span class="s">d</span><br/></td></tr>\n')
for name, unit in (("prose", prose), ("markup", markup)):
    body = unit * (1048576 // len(unit))
    with open(f"{out}/{name}.xml", "w") as f:
        f.write('<html xmlns="http://www.w3.org/1999/xhtml"><body><table>\n' + body + "</table></body></html>\n")
PY
printf '%-8s %-9s %10s %14s %8s %8s %8s\n' document layout bytes instructions Ir/byte filter host
for doc in prose markup; do
  for layout in lines readable; do
    file="$out/callgrind.$doc.$layout"
    flag=(); [ "$layout" = lines ] && flag=(--lines)
    valgrind --tool=callgrind --toggle-collect=XsTextRun --callgrind-out-file="$file" \
      "$exe" "${flag[@]}" "$out/$doc.xml" >/dev/null 2>&1
    bytes="$(stat -c %s "$out/$doc.xml")"
    ir="$(awk '/^summary:/ {print $2}' "$file")"
    filter="$(python3 "$here/callgrind_objects.py" "$file" | awk '$2 ~ /\/libxmlsift\.so/ {s += $1} END {print s + 0}')"
    awk -v d="$doc" -v l="$layout" -v b="$bytes" -v i="$ir" -v f="$filter" \
      'BEGIN { printf "%-8s %-9s %10d %14d %8.2f %8.2f %8.2f\n", d, l, b, i, i / b, f / b, (i - f) / b }'
  done
done
