#!/usr/bin/env bash
# One large document read by 1, 8 and 15 threads (xmlsift -j N): a generated
# dump of the given size in MiB and a concatenation of the machine's XML files
# of the same size; wall and processor time against -j 1 in one run, and the
# peak memory at the size and at a quarter of it, to show it flat. Each
# output is checked byte for byte against -j 1.
#   bench/one_document.sh BUILD [MIB]          e.g. bench/one_document.sh build-bench 1024
#   LAYOUT=readable JOBS="1 4 8 15" bench/one_document.sh build 256
set -euo pipefail
build=${1:?usage: bench/one_document.sh BUILD [MIB]}
mib=${2:-1024}
layout=${LAYOUT:-lines}
jobs=${JOBS:-1 8 15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$mib" <<'PY'
import os, random, sys
work, mib = sys.argv[1], int(sys.argv[2])
random.seed(7)
words = ("the of and to in is was for on that with as by at from his her an were which are this be "
         "\u00e9t\u00e9 na\u00efve \u65e5\u672c\u8a9e \u0434\u0430\u043d\u043d\u044b\u0435").split()
def page(i):
    text = " ".join(random.choice(words) for _ in range(random.randint(20, 200)))
    return (f'<page><title>Page {i}</title><id>{i}</id><revision timestamp="2024-01-{i % 28 + 1:02}">'
            f'<text xml:space="preserve">{text} &amp; [[link|{i}]]\n{text}</text>'
            f'<!-- rev {i} --></revision></page>\n')
block = "".join(page(i) for i in range(4000)).encode()
def write(name, head, pieces, tail):
    with open(os.path.join(work, name), "wb") as f:
        f.write(head)
        size = 0
        while size < mib << 20:
            for piece in pieces:
                f.write(piece)
                size += len(piece)
        f.write(tail)
write("generated.xml", b'<?xml version="1.0" encoding="UTF-8"?>\n<dump>\n', [block], b"</dump>\n")
real = []
for folder in ("/usr/share/xml", "/usr/share/mime", "/usr/share/maven-repo", "/usr/share/help", "/usr/share/doc"):
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith((".xml", ".page", ".svg", ".xhtml")):
                try:
                    real.append(open(os.path.join(root, name), "rb").read())
                except OSError:
                    pass
if real:
    write("real.xml", b"", real, b"")
PY
quarter=$(( mib / 4 > 0 ? mib / 4 : 1 ))
head -c $(( quarter << 20 )) "$work/generated.xml" > "$work/quarter.xml"
run() {  # name file jobs: "wall cpu rss"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$build/xmlsift" --layout="$layout" -j "$3" "$2" > "$work/out.$1.$3" 2> "$work/err.$1.$3"
    read -r wall user sys rss < "$work/time"
    echo "$wall $(python3 -c "print($user + $sys)") $rss"
}
for name in generated real quarter; do
    [ -f "$work/$name.xml" ] || { echo "$name: no files on this machine"; continue; }
    size=$(stat -c %s "$work/$name.xml")
    echo "$name.xml: $(( size >> 20 )) MiB, --layout=$layout"
    base_wall="" base_cpu=""
    for j in $jobs; do
        read -r wall cpu rss < <(run "$name" "$work/$name.xml" "$j")
        if [ -z "$base_wall" ]; then base_wall=$wall base_cpu=$cpu; fi
        same=same
        cmp -s "$work/out.$name.$j" "$work/out.$name.${jobs%% *}" && cmp -s "$work/err.$name.$j" "$work/err.$name.${jobs%% *}" || same=DIFFERENT
        python3 -c "print(f'  -j {int(\"$j\"):2}: wall {$wall:6.2f} s ({$base_wall / max($wall, 0.01):5.2f}x faster)  cpu {$cpu:6.2f} s ({$cpu / max($base_cpu, 0.01):4.2f}x serial)  peak {$rss / 1024:6.0f} MiB  output $same')"
    done
    rm -f "$work"/out.* "$work"/err.*
done
