#!/usr/bin/env bash
# The command-line program on hostile XMP packets: the time of --xmp=properties
# on one packet of 80,000 attributes, and the peak memory of
# --json --xmp=properties on a document of 200 MB of packets.
#   bench/cli_packets.sh [build/xmlsift] [work folder]
set -euo pipefail
xmlsift=${1:-build/xmlsift}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
ns = ('xmlns:x="adobe:ns:meta/" xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" '
      'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:ex="http://example.com/ex/"')
def packet(body):
    return ('<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta %s><rdf:RDF>'
            '<rdf:Description rdf:about=""%s</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>' % (ns, body))
with open(f"{work}/attributes.xml", "w") as f:
    f.write("<doc>" + packet("".join(' ex:a%d="v%d"' % (i, i) for i in range(80000)) + ">") + "</doc>")
one = packet("><dc:title>T</dc:title><dc:creator><rdf:Seq>" +
             "".join("<rdf:li>person %d</rdf:li>" % i for i in range(40)) + "</rdf:Seq></dc:creator>")
with open(f"{work}/packets.xml", "w") as f:
    f.write("<doc>")
    for _ in range(200_000_000 // len(one) + 1):
        f.write(one)
    f.write("</doc>")
PY
measure() {  # prints wall seconds and peak resident KiB of the command
    /usr/bin/time -f "%e s, %M KiB peak" "$@" >/dev/null 2>"$work/time.txt" || true
    tail -1 "$work/time.txt"
}
echo "--xmp=properties, one packet of 80,000 attributes: $(measure "$xmlsift" --xmp=properties "$work/attributes.xml")"
echo "--json --xmp=properties, $(stat -c %s "$work/packets.xml") bytes of packets: $(measure "$xmlsift" --json --xmp=properties "$work/packets.xml")"
