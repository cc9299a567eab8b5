#!/usr/bin/env python3
"""Speed and peak memory of the xmlsift program on documents it converts.

    bench/cli_encodings.py [build-dir] [megabytes...]

build-dir defaults to build-bench; sizes default to 16 and 256 MB. For each
size, a feed in windows-1251 (converted by the program through iconv) and the
same feed in UTF-8 (read by the filter as it is) are written to a temporary
folder and filtered once each, the output thrown away. Prints MB/s over the
input's bytes per second of processor time and the peak resident memory, which stays flat as the size grows.
"""
import os
import subprocess
import sys
import tempfile

ITEM = ("<item><title>\u041d\u043e\u0432\u043e\u0441\u0442\u0438 \u0434\u043d\u044f \u2116%d</title>"
        "<description>\u0401\u043b\u043a\u0430 \u043d\u0430 \u043f\u043b\u043e\u0449\u0430\u0434\u0438 &amp; "
        "\u043f\u0440\u0430\u0437\u0434\u043d\u0438\u043a</description></item>\n")


def write_feed(path, codec, declared, megabytes):
    block = "".join(ITEM % i for i in range(5000)).encode(codec)
    with open(path, "wb") as f:
        f.write(f'<?xml version="1.0" encoding="{declared}"?>\n<rss>\n'.encode())
        written = 0
        while written < megabytes * 1000000:
            f.write(block)
            written += len(block)
        f.write(b"</rss>\n")


def measure(measurer, exe, path):
    # The program is started by the benchmark's own small measuring process:
    # a child of this interpreter would count the interpreter's pages in its
    # peak, which the kernel carries over an exec.
    proc = subprocess.run([measurer, "--measure", exe, path], capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"{exe} {path}: failed")
    seconds, peak = proc.stdout.split()
    return float(seconds), int(peak)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build-bench")
    sizes = [int(s) for s in sys.argv[2:]] or [16, 256]
    exe = os.path.join(build, "xmlsift")
    measurer = os.path.join(build, "bench", "compare")
    for program in (exe, measurer):
        if not os.access(program, os.X_OK):
            sys.exit(f"no {program}: build first")
    print(f"{'document':<28}{'MB':>8}{'MB/s':>10}{'peak KiB':>10}")
    with tempfile.TemporaryDirectory(prefix="xmlsift-bench-") as folder:
        for megabytes in sizes:
            for codec, declared in (("cp1251", "windows-1251"), ("utf-8", "UTF-8")):
                path = os.path.join(folder, f"feed-{declared}.xml")
                write_feed(path, codec, declared, megabytes)
                size = os.path.getsize(path)
                seconds, peak = measure(measurer, exe, path)
                print(f"{declared + ' feed':<28}{size / 1e6:>8.0f}{size / 1e6 / seconds:>10.1f}{peak:>10}")
                os.remove(path)


if __name__ == "__main__":
    main()
