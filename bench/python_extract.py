#!/usr/bin/env python3
"""xmlsift.extract of a large document beside the command-line host: time and peak memory.

    bench/python_extract.py [build-dir] [megabytes...]

build-dir defaults to build-bench; sizes default to 64 and 256 MB. For each size an
ASCII and a mostly non-ASCII UTF-8 document are written to a temporary folder; then, best
of three, the xmlsift program filters it (text to /dev/null) and Python runs
xmlsift.extract on it (the build's library). Prints the seconds, the peak resident memory
of each, the interpreter's own peak (importing xmlsift and nothing else), Python's peak
above the interpreter as a multiple of the text's size in UTF-8 and of the str's size, and
Python's time as a multiple of the program's.
"""
import os
import subprocess
import sys
import tempfile
import time

BLOCKS = {
    "ascii": "<p class=\"body\">Plain text to read, a line of it, and <b>more</b> text.</p>\n",
    "utf-8": "<p>Grüße aus Köln, 日本語のテキスト, Ελληνικά &amp; кириллица.</p>\n",
}


def write_document(path, kind, megabytes):
    block = (BLOCKS[kind] * 2000).encode()
    with open(path, "wb") as f:
        f.write(b'<?xml version="1.0" encoding="utf-8"?>\n<doc>\n')
        for _ in range(megabytes * 1000000 // len(block) + 1):
            f.write(block)
        f.write(b"</doc>\n")


def measure(command, env=None):
    """Best time of three and the largest peak resident memory in KiB, as /usr/bin/time sees it."""
    best, peak = None, 0
    for _ in range(3):
        begin = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        seconds = time.monotonic() - begin
        if proc.returncode != 0:
            sys.exit(f"{command}: failed: {proc.stderr.decode(errors='replace')}")
        best = seconds if best is None else min(best, seconds)
        peak = max(peak, int(proc.stderr.decode().split()[-1]))
    return best, peak


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    sizes = [int(s) for s in sys.argv[2:]] or [64, 256]
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.path.join(here, "..", "python"),
               XMLSIFT_TEXT_LIBRARY=os.path.abspath(os.path.join(build, "libxmlsift-text.so")))
    program = os.path.join(build, "xmlsift")
    _, interpreter = measure([sys.executable, "-c", "import xmlsift"], env)
    sizer = "import sys, xmlsift\nt = xmlsift.extract(sys.argv[1]).text\nprint(len(t.encode()), sys.getsizeof(t))"
    print(f"interpreter with xmlsift imported: {interpreter} KiB")
    print(f"{'kind':>6} {'MB':>5} {'xmlsift s':>10} {'peak KiB':>9} {'extract s':>10} {'peak KiB':>9}"
          f" {'x UTF-8 text':>13} {'x str':>6} {'x time':>7}")
    with tempfile.TemporaryDirectory(prefix="xmlsift-bench-") as folder:
        for megabytes in sizes:
            for kind in BLOCKS:
                path = os.path.join(folder, f"{kind}-{megabytes}.xml")
                write_document(path, kind, megabytes)
                cli_seconds, cli_peak = measure([program, "--no-progress", path])
                py_seconds, py_peak = measure([sys.executable, "-c", "import sys, xmlsift\n"
                                               "xmlsift.extract(sys.argv[1])", path], env)
                sizes_out = subprocess.run([sys.executable, "-c", sizer, path], env=env, check=True,
                                           capture_output=True, text=True).stdout.split()
                utf8, str_bytes = (int(n) for n in sizes_out)
                above = (py_peak - interpreter) * 1024
                print(f"{kind:>6} {os.path.getsize(path) / 1e6:5.0f} {cli_seconds:10.2f} {cli_peak:9d} "
                      f"{py_seconds:10.2f} {py_peak:9d} {above / utf8:13.2f} {above / str_bytes:6.2f} "
                      f"{py_seconds / cli_seconds:7.2f}", flush=True)
                os.unlink(path)


if __name__ == "__main__":
    main()
