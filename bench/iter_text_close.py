#!/usr/bin/env python3
"""How long iter_text's close() takes: on a large file, and while a FIFO's writer stalls.

    bench/iter_text_close.py [build-dir] [runs]

build-dir defaults to build-bench, runs to 50. Each run opens an iterator, takes one chunk
and closes it; prints the median and the largest time of close() in milliseconds.
"""
import os
import statistics
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
HERE = os.path.dirname(os.path.abspath(__file__))
os.environ["XMLSIFT_TEXT_LIBRARY"] = os.path.abspath(os.path.join(BUILD, "libxmlsift-text.so"))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
import xmlsift  # noqa: E402


def closing(open_source, settle=0.0):
    times = []
    for _ in range(RUNS):
        it = xmlsift.iter_text(open_source())
        next(it)
        time.sleep(settle)  # the worker reaches the stall
        begin = time.perf_counter()
        it.close()
        times.append((time.perf_counter() - begin) * 1000)
    return statistics.median(times), max(times)


def main():
    with tempfile.TemporaryDirectory(prefix="xmlsift-bench-") as folder:
        big = os.path.join(folder, "big.xml")
        with open(big, "w") as f:
            f.write("<doc>" + "<p>line of text</p>\n" * 500000 + "</doc>")
        print("file:          median %.2f ms, max %.2f ms" % closing(lambda: big))

        release = threading.Event()
        made = []

        def stalled():
            fifo = os.path.join(folder, f"fifo{len(made)}")
            os.mkfifo(fifo)
            made.append(fifo)

            def write():
                fd = os.open(fifo, os.O_WRONLY)
                os.write(fd, b"<doc>" + b"<p>stalled</p>\n" * 10000)
                release.wait()
                os.close(fd)

            threading.Thread(target=write, daemon=True).start()
            return fifo

        print("stalled FIFO:  median %.2f ms, max %.2f ms" % closing(stalled, settle=0.05))
        release.set()


if __name__ == "__main__":
    main()
