#!/usr/bin/env python3
"""Seeks back in documents the program converts: time linear in the size.

    bench/conversion_seeks.py [build-dir] [smallest-MB] [largest-MB]

build-dir defaults to build-bench; sizes default to 16 and 64 MB, doubled
from the smallest to the largest. Three kinds of document, in encodings the
filter does not read (and UTF-8 beside them):
  look-ahead  pieces of 1 MB, each a "<?xpacket begin=" whose id (after
              an "=") never comes, so the filter reads the whole piece ahead
              and seeks back to the header each time;
  last packet one XMP packet at the very end of the document;
  packets     a packet every 16 KB (in object mode each is a file).
Each is filtered without --xmp (the packets' text stays in the text), properties and object; the
table gives processor seconds and peak memory per size and, last, the worst
ratio of the time at one size to the time at half of it, which stays at
about 2 (at most doubling) when every seek costs at most one interval.
"""
import os
import sys
import tempfile

PACKET = ('<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
          '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
          '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">'
          '<dc:format>text/xml</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>'
          '<?xpacket end="w"?>')
# ASCII and a little Korean, for the shifted sets.
LINE = "<l>line of text, \uac00\ub098\ub2e4 %d</l>\n"
ENCODINGS = [  # (python codec, --encoding or None when the mark says it)
    ("utf-8", None), ("utf-32", None), ("utf-16-le", "utf-16le"), ("iso2022_kr", "iso-2022-kr"),
    ("utf-7", "utf-7"), ("koi8_r", "koi8-r"), ("cp949", "cp949"), ("cp933", "ibm933"),
]


def body(kind, megabytes):
    lines = "".join(LINE % i for i in range(40000))  # about 1.2 MB
    if kind == "look-ahead":
        piece = '<p><?xpacket begin="' + lines[: 1000000] + '"?></p>\n'
        return "<doc>\n" + piece * megabytes + "</doc>\n"
    if kind == "last packet":
        return "<doc>\n" + lines[: 1000000] * megabytes + PACKET + "</doc>\n"
    block = "".join(PACKET + lines[: 16000] for _ in range(60))  # a packet every 16 KB
    return "<doc>\n" + block * max(1, megabytes * 1000000 // len(block)) + "</doc>\n"


def encode(text, codec):
    if codec == "cp933":  # not among Python's codecs: iconv writes it
        import subprocess
        return subprocess.run(["iconv", "-f", "UTF-8", "-t", "IBM933"], input=text.encode(),
                              capture_output=True, check=True).stdout
    return text.encode(codec, errors="replace")  # Korean in koi8-r: "?"


def measure(exe, args, folder):
    # Through time(1), a small process of its own: a child of this
    # interpreter would count the interpreter's pages in its peak, which the
    # kernel carries over an exec.
    report = os.path.join(folder, "time.txt")
    pid = os.posix_spawn("/usr/bin/time", ["time", "-o", report, "-f", "%U %S %M", exe] + args, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    if status != 0:
        sys.exit(f"{exe} {' '.join(args)}: failed")
    with open(report) as f:
        user, system, peak = f.read().split()[-3:]
    return float(user) + float(system), int(peak)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build-bench")
    smallest = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    largest = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    sizes = []
    while smallest <= largest:
        sizes.append(smallest)
        smallest *= 2
    exe = os.path.join(build, "xmlsift")
    if not os.access(exe, os.X_OK):
        sys.exit(f"no {exe}: build first")
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("no /usr/bin/time (Debian package time)")
    print(f"{'document':<14}{'encoding':<13}{'xmp':<11}" + "".join(f"{str(s) + ' MB':>16}" for s in sizes)
          + f"{'worst x2':>10}")
    worst = 0.0
    with tempfile.TemporaryDirectory(prefix="xmlsift-bench-") as folder:
        for kind in ("look-ahead", "last packet", "packets"):
            for codec, forced in ENCODINGS:
                times = {}
                cells = {}
                for megabytes in sizes:
                    path = os.path.join(folder, "doc.xml")
                    with open(path, "wb") as f:
                        f.write(encode(body(kind, megabytes), codec))
                    for xmp in ("text", "properties", "object"):
                        args = ([f"--encoding={forced}"] if forced else []) + [path]
                        if xmp != "text":
                            args.insert(0, f"--xmp={xmp}")
                        if xmp == "object":
                            args += ["-o", os.path.join(folder, "out.txt")]
                        # The better of two runs: the machine may be shared.
                        (seconds, peak), again = measure(exe, args, folder), measure(exe, args, folder)
                        seconds = min(seconds, again[0])
                        times.setdefault(xmp, []).append(seconds)
                        cells.setdefault(xmp, []).append(f"{seconds:7.2f}s {peak // 1024:4d}M")
                for xmp, row in cells.items():
                    t = times[xmp]
                    ratio = max((b / a for a, b in zip(t, t[1:]) if a > 0.05), default=0.0)
                    worst = max(worst, ratio)
                    print(f"{kind:<14}{forced or codec:<13}{xmp:<11}" + "".join(f"{c:>16}" for c in row)
                          + f"{ratio:10.2f}", flush=True)
    print(f"worst ratio of a time to the time at half the size: {worst:.2f}")


if __name__ == "__main__":
    main()
