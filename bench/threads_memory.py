#!/usr/bin/env python3
"""The memory the threads of one document's read hold when the text is taken slowly.

    bench/threads_memory.py [build-dir] [megabytes] [threads]

A reader that lags keeps the join waiting, so the threads read as far ahead of it as they may (two
blocks each): the peak of this process's anonymous memory above its start then shows the recorded
calls that they hold at most. The document is python_ranges.py's (256 MB, 8 threads by default);
both layouts. Pin it: taskset -c 0-7 bench/threads_memory.py build-bench 256 8.
"""
import os
import sys
import tempfile
import time


def anonymous_mib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("RssAnon:")) / 1024


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    library = os.path.abspath(os.path.join(build, "libxmlsift-text.so"))
    if not os.path.exists(library):
        sys.exit(f"{library}: not built (cmake --build {build})")
    os.environ["XMLSIFT_TEXT_LIBRARY"] = library
    sys.path.insert(0, os.path.join(here, "..", "python"))
    sys.path.insert(0, here)
    import python_ranges
    import xmlsift

    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "doc.xml")
        python_ranges.write_document(path, megabytes)
        for layout in ("lines", "readable"):
            base, peak = anonymous_mib(), 0.0
            for n, _ in enumerate(xmlsift.iter_text(path, threads=threads, layout=layout)):
                if n % 64 == 0:
                    time.sleep(0.002)
                    peak = max(peak, anonymous_mib() - base)
            print(f"{layout:9} {threads} threads: peak {peak:5.0f} MiB ({peak / threads:4.1f} MiB a thread)")


if __name__ == "__main__":
    main()
