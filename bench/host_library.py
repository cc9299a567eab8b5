#!/usr/bin/env python3
"""The host library's text path beside the command-line host's, and its memory.

    bench/host_library.py [build-dir] [megabytes...]

build-dir defaults to build-bench; sizes default to 1, 64 and 1024 MB (4096
shows the flat memory of a 4 GB file, given the disk space). A third column
may compare another build of the program: XMLSIFT_OTHER=path/to/xmlsift. For each size a
UTF-8 document of paragraphs, markup and references is written to a
temporary folder, then filtered by examples/text_host.c (the host library,
text to standard output) and by the xmlsift program, the output thrown away
each time; best of three. Prints MB/s over the input's bytes and the peak
resident memory of each, and the peak memory of Python reading the same file
with xmlsift.iter_text (this interpreter, the build's library).
"""
import os
import subprocess
import sys
import tempfile
import time

PARAGRAPH = ("<p class=\"body\">Caf\u00e9 cr\u00e8me &amp; cr\u00eape, <b>3\u20ac</b> per cup &#x263A; "
             "<a href=\"http://example.com/x\">a link</a> and more text to read.</p>\n")


def write_document(path, megabytes):
    block = "".join(PARAGRAPH for _ in range(2000)).encode()
    with open(path, "wb") as f:
        f.write(b'<?xml version="1.0" encoding="utf-8"?>\n<doc>\n')
        written = 0
        while written < megabytes * 1000000:
            f.write(block)
            written += len(block)
        f.write(b"</doc>\n")


def measure(command):
    """Best time of three, and the peak resident memory as /usr/bin/time sees it
    (a child's own rusage would count the forked Python it began as)."""
    best, peak = None, 0
    for _ in range(3):
        begin = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        seconds = time.monotonic() - begin
        if proc.returncode != 0:
            sys.exit(f"{command}: failed: {proc.stderr.decode(errors='replace')}")
        best = seconds if best is None else min(best, seconds)
        peak = max(peak, int(proc.stderr.decode().split()[-1]))
    return best, peak


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    sizes = [int(s) for s in sys.argv[2:]] or [1, 64, 1024]
    library = os.path.join(build, "examples", "xmlsift_text_host")
    program = os.path.join(build, "xmlsift")
    other = os.environ.get("XMLSIFT_OTHER")
    print(f"{'MB':>6} {'host library MB/s':>18} {'peak KiB':>9} {'xmlsift MB/s':>13} {'peak KiB':>9}"
          f" {'iter_text KiB':>14}" + (f" {'other MB/s':>11} {'peak KiB':>9}" if other else ""))
    here = os.path.dirname(os.path.abspath(__file__))
    python_env = dict(os.environ, PYTHONPATH=os.path.join(here, "..", "python"),
                      XMLSIFT_TEXT_LIBRARY=os.path.abspath(os.path.join(build, "libxmlsift-text.so")))
    with tempfile.TemporaryDirectory(prefix="xmlsift-bench-") as folder:
        for megabytes in sizes:
            path = os.path.join(folder, f"doc-{megabytes}.xml")
            write_document(path, megabytes)
            size = os.path.getsize(path)
            lib_seconds, lib_peak = measure([library, path])
            cli_seconds, cli_peak = measure([program, "--no-progress", path])
            streamed = subprocess.run(
                ["/usr/bin/time", "-f", "%M", sys.executable, "-c",
                 "import sys, xmlsift\nfor chunk in xmlsift.iter_text(sys.argv[1]): pass", path],
                env=python_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
            python_peak = int(streamed.stderr.decode().split()[-1])
            line = (f"{size / 1e6:6.0f} {size / 1e6 / lib_seconds:18.1f} {lib_peak:9d} "
                    f"{size / 1e6 / cli_seconds:13.1f} {cli_peak:9d} {python_peak:14d}")
            if other:
                other_seconds, other_peak = measure([other, "--no-progress", path])
                line += f" {size / 1e6 / other_seconds:11.1f} {other_peak:9d}"
            print(line, flush=True)
            os.unlink(path)


if __name__ == "__main__":
    main()
