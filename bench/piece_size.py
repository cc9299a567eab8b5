#!/usr/bin/env python3
"""The size of a document's pieces against the document's bytes, and the time of their join.

    bench/piece_size.py [build-dir] [megabytes]

Three generated UTF-8 documents of the given size (8 MB by default): running text, markup-heavy
(short elements with attributes and comments) and XMP-heavy (packets between paragraphs). Each is
read in pieces of 1 MB in both layouts, XMP as properties; prints the pieces' bytes per document
byte, the best of three joins of them (XsTextRunPieces) and a serial run beside it, and checks the
joined text against the serial one.
"""
import os
import sys
import tempfile
import time

RUNNING = ("<p>Plain running text to read, a long line of it with words and more words, Grüße aus "
           "Köln, 日本語のテキスト, and so on until the paragraph ends.</p>\n") * 200
MARKUP = ("<row id='r1' class=\"a\"><c n='1'>x</c><c n='2'>y</c><!-- c --><e/><f a='&amp;'/></row>\n") * 400
PACKET = ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>'
          '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
          '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">'
          '<dc:title><rdf:Alt><rdf:li xml:lang="x-default">A title</rdf:li></rdf:Alt></dc:title>'
          '<dc:creator><rdf:Seq><rdf:li>Someone</rdf:li></rdf:Seq></dc:creator>'
          '</rdf:Description></rdf:RDF></x:xmpmeta>' + " " * 200 + '<?xpacket end="w"?>')
XMP = (PACKET + "\n<p>A paragraph between packets.</p>\n") * 20
KINDS = {"running text": RUNNING, "markup-heavy": MARKUP, "XMP-heavy": XMP}
PIECE = 1 << 20


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    library = os.path.abspath(os.path.join(build, "libxmlsift-text.so"))
    if not os.path.exists(library):
        sys.exit(f"{library}: not built (cmake --build {build})")
    os.environ["XMLSIFT_TEXT_LIBRARY"] = library
    sys.path.insert(0, os.path.join(here, "..", "python"))
    sys.path.insert(0, here)
    import python_ranges
    from xmlsift import _ranges

    print(f"{'document':14} {'layout':9} {'piece/doc':>9} {'join s':>7} {'serial s':>8}")
    with tempfile.TemporaryDirectory() as work:
        for kind, block in KINDS.items():
            path = os.path.join(work, "doc.xml")
            python_ranges.write_document(path, megabytes, block)
            size = os.path.getsize(path)
            for layout in ("lines", "readable"):
                settings = _ranges.check({"layout": layout})
                pieces = [_ranges.read_piece(path, settings, start, end) for start, end in _ranges.ranges_of(size, PIECE)]

                def run(with_pieces):
                    chunks = []
                    document = _ranges.open_document(path, settings)
                    try:
                        sink = _ranges._Sink(chunks.append)
                        begin = time.monotonic()
                        _ranges._run(document, sink, pieces if with_pieces else None)
                        return time.monotonic() - begin, b"".join(chunks)
                    finally:
                        document.close()

                joined = min(run(True) for _ in range(3))
                serial = min(run(False) for _ in range(3))
                if joined[1] != serial[1]:
                    sys.exit(f"{kind}, {layout}: the joined text differs from the serial one")
                ratio = sum(len(p) for p in pieces) / size
                print(f"{kind:14} {layout:9} {ratio:9.3f} {joined[0]:7.3f} {serial[0]:8.3f}")


if __name__ == "__main__":
    main()
