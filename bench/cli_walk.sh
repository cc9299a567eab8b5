#!/usr/bin/env bash
# The command line's folder walk: `xmlsift -r` over a generated tree of
# 100,000 small documents (100 folders of 10 folders of 100 files, and as many
# files of other names, which the walk leaves) beside `find` alone and
# `find | xargs xmlsift`, the same documents named on the command line.
#   bench/cli_walk.sh [build/xmlsift] [work folder] [files]
set -euo pipefail
xmlsift=$(realpath "${1:-build/xmlsift}")
work=${2:-$(mktemp -d)}
files=${3:-100000}
mkdir -p "$work"
tree="$work/tree"
if [ ! -d "$tree" ]; then
  python3 - "$tree" "$files" <<'PY'
import os, sys
tree, files = sys.argv[1], int(sys.argv[2])
for i in range(files):
    folder = os.path.join(tree, "a%03d" % (i // 1000), "b%02d" % (i // 100 % 10))
    if i % 100 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "d%05d.xml" % i), "w") as f:
        f.write('<?xml version="1.0"?>\n<doc><title>Document %d</title><p>Some text &amp; more.</p></doc>\n' % i)
    with open(os.path.join(folder, "n%05d.txt" % i), "w") as f:
        f.write("not taken\n")
PY
fi
cd "$work"
sync
find tree >/dev/null  # warm the caches for every run alike
seconds() {  # wall seconds of the command, its output dropped
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
walk=$(seconds "$xmlsift" -r tree)
find_only=$(seconds find tree -name '*.xml')
named=$(seconds sh -c "find tree -name '*.xml' -print0 | sort -z | xargs -0 '$xmlsift'")
echo "documents:                       $(find tree -name '*.xml' | wc -l)"
echo "find tree -name '*.xml':         $find_only s"
echo "find | xargs xmlsift:            $named s"
echo "xmlsift -r tree:                 $walk s"
echo "xmlsift -r tree -o out/:         $(seconds "$xmlsift" -r tree -o out/) s"
echo "ratio -r / (find | xargs):       $(echo "scale=2; $walk / $named" | bc)"
