#!/usr/bin/env bash
# Compressed documents on the command line: the time and peak memory of
# `xmlsift DOC.gz` beside `zcat DOC.gz | xmlsift -` (and the same for bzip2, xz
# and zstd when asked), on a generated document of SIZE bytes; then a gzip
# bomb (GIB GiB of zeros) under a spool limit of 256 MiB, which must end with
# the spool's error in flat memory.
#   bench/cli_compressed.sh [build/xmlsift] [work folder] [SIZE, default 1000000000] [all] [GIB, default 8]
set -euo pipefail
xmlsift=$(realpath "${1:-build/xmlsift}")
work=${2:-$(mktemp -d)}
size=${3:-1000000000}
formats="gzip"
[ "${4:-}" = all ] && formats="gzip bzip2 xz zstd"
bomb=${5:-8}
mkdir -p "$work"
cd "$work"
if [ ! -f "doc-$size.xml" ]; then
  python3 - "doc-$size.xml" "$size" <<'PY'
import random, sys
path, size = sys.argv[1], int(sys.argv[2])
r = random.Random(1)
words = ["".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(r.randrange(2, 10))) for _ in range(5000)]
with open(path, "w") as f:
    f.write('<?xml version="1.0"?>\n<doc>\n')
    n = 0
    while n < size:
        s = '<p class="c%d">%s &amp; <b>%s</b></p>\n' % (r.randrange(9), " ".join(r.choice(words) for _ in range(12)),
                                                       r.choice(words))
        f.write(s)
        n += len(s)
    f.write("</doc>\n")
PY
fi
measure() {  # wall seconds and peak resident KiB of a shell command line
    /usr/bin/time -f "%e %M" sh -c "$1" >/dev/null 2>time.txt || true
    tail -1 time.txt
}
for format in $formats; do
  suffix=$format
  [ -f "doc-$size.xml.$suffix" ] || "$format" -c "doc-$size.xml" >"doc-$size.xml.$suffix"
  read -r own ownKib <<<"$(measure "'$xmlsift' doc-$size.xml.$suffix")"
  read -r piped pipedKib <<<"$(measure "$format -dc doc-$size.xml.$suffix | '$xmlsift' -")"
  echo "$format, $size bytes: xmlsift FILE $own s ($ownKib KiB peak); $format -dc | xmlsift - $piped s" \
       "($pipedKib KiB peak of the pipeline's largest); ratio $(echo "scale=2; $own / $piped" | bc)"
done
[ -f "bomb-$bomb.gz" ] || head -c "$((bomb << 30))" /dev/zero | gzip -1 >"bomb-$bomb.gz"
read -r seconds kib <<<"$(measure "'$xmlsift' --spool-limit 256 bomb-$bomb.gz 2>bomb.err")"
echo "gzip bomb, $(stat -c %s "bomb-$bomb.gz") bytes of $bomb GiB of zeros, --spool-limit 256: $seconds s, $kib KiB peak:"
sed 's/^/  /' bomb.err
