#!/usr/bin/env python3
"""xmlsift.extract beside lxml's itertext() over the machine's own XML files.

    bench/python_vs_lxml.py [build-dir] [folder...]

build-dir defaults to build-bench (its libxmlsift-text.so is loaded);
folders default to /usr/share and /usr/lib. Every *.xml, *.svg, *.rss,
*.atom, *.xsd and *.wadl file under them that lxml parses is read by both,
in one process, in the same order: xmlsift.extract(path, xmp="none") and
"".join(lxml.etree.parse(path).getroot().itertext()); best of three passes
each. Prints files, bytes, seconds and MB/s of each, and the ratio; then
xmlsift.extract over the same files on 4 threads (the GIL is released while
a document is filtered), against one, over all of them and over the largest.
"""
import os
import sys
import time

SUFFIXES = (".xml", ".svg", ".rss", ".atom", ".xsd", ".wadl")


def collect(folders):
    found = []
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in files:
                if name.endswith(SUFFIXES):
                    path = os.path.join(root, name)
                    if os.path.isfile(path) and not os.path.islink(path):
                        found.append(path)
    return sorted(found)


def best_of(passes, work):
    best = None
    for _ in range(passes):
        begin = time.perf_counter()
        work()
        seconds = time.perf_counter() - begin
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    folders = sys.argv[2:] or ["/usr/share", "/usr/lib"]
    os.environ.setdefault("XMLSIFT_TEXT_LIBRARY", os.path.abspath(os.path.join(build, "libxmlsift-text.so")))
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
    import xmlsift
    from lxml import etree

    parser = etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True)
    paths = []
    for path in collect(folders):
        try:
            etree.parse(path, parser)
            paths.append(path)
        except (etree.XMLSyntaxError, OSError, ValueError):
            pass  # lxml cannot read it: left out, so that both read the same files
    total = sum(os.path.getsize(p) for p in paths)

    def with_lxml():
        for path in paths:
            "".join(etree.parse(path, parser).getroot().itertext())

    def with_xmlsift():
        for path in paths:
            xmlsift.extract(path, xmp="none").text

    lxml_seconds = best_of(3, with_lxml)
    xmlsift_seconds = best_of(3, with_xmlsift)
    print(f"{len(paths)} files, {total / 1e6:.1f} MB, under {', '.join(folders)}")
    print(f"lxml itertext    {lxml_seconds:7.3f} s  {total / 1e6 / lxml_seconds:7.1f} MB/s")
    print(f"xmlsift.extract  {xmlsift_seconds:7.3f} s  {total / 1e6 / xmlsift_seconds:7.1f} MB/s")
    print(f"xmlsift.extract is {lxml_seconds / xmlsift_seconds:.2f} times as fast as lxml itertext")

    import threading

    def on_threads(files, count):
        def work(part):
            for path in part:
                xmlsift.extract(path, xmp="none")
        threads = [threading.Thread(target=work, args=(files[i::count],)) for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    # The Python side of each call holds the GIL: small files scale less than large ones.
    largest = sorted(paths, key=os.path.getsize)[-40:]
    for name, files in (("all files", paths), ("the 40 largest", largest)):
        one = best_of(3, lambda: on_threads(files, 1))
        four = best_of(3, lambda: on_threads(files, 4))
        print(f"xmlsift.extract on 4 threads, {name}: {one / four:.2f} times one thread")


if __name__ == "__main__":
    main()
