#!/usr/bin/env python3
"""One large document on a local dask cluster of 4 worker processes, beside one process.

    bench/python_ranges.py [build-dir] [megabytes] [blocksize]

build-dir defaults to build-bench, the size to 512 MB, the blocksize to an eighth of the
document (two ranges per worker). A UTF-8 document of that size is written to a temporary
folder; then, best of three each (after one warm-up read that puts it in the page cache):
xmlsift.extract(path), xmlsift.extract(path, threads=4), xmlsift.dask.extract_ranges(path)
on a LocalCluster (a scheduler and 4 single-threaded worker processes on the loopback) giving
the Document to the client, and the same with prefix= (the text written to a file). Each
result is checked against the serial one. Prints the seconds and the ratios to the serial
time, and the client's peak anonymous memory above its start (not the pages of mapped
piece files, which the kernel may drop). Pin it to the cores it may use: taskset -c 0-5 bench/python_ranges.py build-bench 512.
LAYOUT=lines reads every way in the lines layout (the default: the readable one).
"""
import os
import sys
import tempfile
import threading
import time

BLOCK = ("<p class=\"body\">Plain text to read, a line of it, and <b>more</b> text.</p>\n"
         "<p>Grüße aus Köln, 日本語のテキスト, Ελληνικά &amp; кириллица.</p>\n"
         "<!-- a comment <p>with markup</p> --><![CDATA[ <raw> text ]]>\r\n"
         "<item id='x &gt; y'>a value</item>\r\n") * 500
WORKERS = 4
OPTIONS = {"layout": os.environ["LAYOUT"]} if os.environ.get("LAYOUT") else {}


def write_document(path, megabytes, block=BLOCK):
    """About megabytes of block repeated inside one root element."""
    block = block.encode()
    with open(path, "wb") as f:
        f.write(b'<?xml version="1.0" encoding="utf-8"?>\n<doc>\n')
        for _ in range(megabytes * 1000000 // len(block) + 1):
            f.write(block)
        f.write(b"</doc>\n")


def anonymous_kib():
    """This process's resident memory that no file backs (a mapped piece file's pages are not counted)."""
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("RssAnon:"))


def best_of(runs, work):
    """The best time of runs, the last value, and the peak of anonymous memory above the start (MB)."""
    best, value, peak = None, None, 0
    for _ in range(runs):
        base, highest, done = anonymous_kib(), [0], threading.Event()

        def sample():
            while not done.wait(0.005):
                highest[0] = max(highest[0], anonymous_kib())

        sampler = threading.Thread(target=sample)
        sampler.start()
        begin = time.monotonic()
        value = work()
        seconds = time.monotonic() - begin
        done.set()
        sampler.join()
        best = seconds if best is None else min(best, seconds)
        peak = max(peak, (max(highest[0], anonymous_kib()) - base) / 1000)
    return best, value, peak


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 512
    library = os.path.abspath(os.path.join(build, "libxmlsift-text.so"))
    if not os.path.exists(library):
        sys.exit(f"{library}: not built (cmake --build {build})")
    # The workers are other processes: they find the package and the library as this one does.
    os.environ["XMLSIFT_TEXT_LIBRARY"] = library
    os.environ["PYTHONPATH"] = os.path.join(here, "..", "python") + os.pathsep + os.environ.get("PYTHONPATH", "")
    sys.path.insert(0, os.path.join(here, "..", "python"))
    import distributed
    import xmlsift
    import xmlsift.dask

    with tempfile.TemporaryDirectory(prefix="xmlsift-ranges-") as folder:
        path = os.path.join(folder, "large.xml")
        write_document(path, megabytes)
        size = os.path.getsize(path)
        blocksize = int(sys.argv[3]) if len(sys.argv) > 3 else -(-size // (2 * WORKERS))
        best_of(1, lambda: xmlsift.extract(path, **OPTIONS))  # the warm-up
        serial_s, serial, serial_mb = best_of(3, lambda: xmlsift.extract(path, **OPTIONS))
        threads_s, threaded, threads_mb = best_of(3, lambda: xmlsift.extract(path, threads=WORKERS, **OPTIONS))
        assert threaded == serial, "threads=4 differs from the serial result"
        with distributed.LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=":0", silence_logs=50) as cluster, \
                distributed.Client(cluster):
            ranges_s, joined, ranges_mb = best_of(3, lambda: xmlsift.dask.extract_ranges(path, blocksize,
                                                                                    **OPTIONS).compute())
            assert joined == serial, "extract_ranges differs from the serial result"
            prefix = os.path.join(folder, "out")
            files_s, written, files_mb = best_of(3, lambda: xmlsift.dask.extract_ranges(path, blocksize, **OPTIONS,
                                                                              prefix=prefix).compute())
            with open(prefix + ".txt", encoding="utf-8") as f:
                assert f.read() == serial.text and written.text == "", "extract_ranges(prefix=) wrote another text"
        cores = len(os.sched_getaffinity(0))
        print(f"document: {size / 1e6:.0f} MB, {OPTIONS.get('layout', 'readable')} layout, text "
              f"{len(serial.text.encode()) / 1e6:.0f} MB; blocksize "
              f"{blocksize / 2**20:.1f} MiB ({-(-size // blocksize)} ranges); {cores} cores allowed")
        print(f"{'read':<56} {'seconds':>8} {'x serial':>9} {'client MB':>10}")
        for what, seconds, mb in (("xmlsift.extract (serial)", serial_s, serial_mb),
                                  (f"xmlsift.extract(threads={WORKERS})", threads_s, threads_mb),
                                  (f"extract_ranges, {WORKERS} workers, Document to the client", ranges_s, ranges_mb),
                                  (f"extract_ranges, {WORKERS} workers, prefix= (text to a file)", files_s, files_mb)):
            print(f"{what:<56} {seconds:>8.3f} {serial_s / seconds:>8.2f}x {mb:>10.0f}")
        print(f"extract_ranges (Document) against threads={WORKERS}: {threads_s / ranges_s:.2f}x")


if __name__ == "__main__":
    main()
