#!/usr/bin/env bash
# Peak memory (maximum resident set, /usr/bin/time -v) of the readable layout
# through the example host on generated markup-heavy documents of 1 MB to
# 1 GB (or to the size given, in MB), and on two hostile ones: a million
# nested elements, and a million attributes on one tag. Flat means the peak
# does not grow with the document.
#
#   bench/layout_memory.sh [build-dir] [largest-MB]
#
# build-dir defaults to build (it needs examples/xmlsift_text_host);
# largest-MB defaults to 1024. The documents are written to a temporary
# folder and removed afterwards (the largest needs that much free space).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
largest="${2:-1024}"
exe="$build/examples/xmlsift_text_host"
[ -x "$exe" ] || { echo "no $exe: build the examples first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
generate() {  # kind size-MB file
  python3 - "$1" "$2" "$3" <<'PY'
import sys
kind, megabytes, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, "w") as f:
    if kind == "markup":
        unit = ('<tr><td class="c1"><a href="x/y.html" title="t">a</a></td><td><b>b</b><i>c</i></td>'
                '<td><span class="s">d</span><br/></td></tr>\n')
        f.write('<html xmlns="http://www.w3.org/1999/xhtml"><body><table>\n')
        block = unit * (1048576 // len(unit))
        for _ in range(megabytes):
            f.write(block)
        f.write("</table></body></html>\n")
    elif kind == "nested":
        f.write("<d>" * 1000000 + "text" + "</d>" * 1000000 + "\n")
    elif kind == "attributes":
        f.write("<r" + "".join(f' a{i}="v"' for i in range(1000000)) + ">text</r>\n")
PY
}
printf '%-28s %12s %14s\n' document bytes peak-kB
measure() {  # label file
  local bytes peak
  bytes="$(stat -c %s "$2")"
  peak="$(/usr/bin/time -v "$exe" "$2" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')"
  printf '%-28s %12d %14d\n' "$1" "$bytes" "$peak"
}
size=1
while [ "$size" -le "$largest" ]; do
  generate markup "$size" "$out/doc.xml"
  measure "markup ${size} MB" "$out/doc.xml"
  size=$((size * 4))
done
rm -f "$out/doc.xml"
generate nested 0 "$out/nested.xml"
measure "a million nested elements" "$out/nested.xml"
generate attributes 0 "$out/attributes.xml"
measure "a million attributes" "$out/attributes.xml"
