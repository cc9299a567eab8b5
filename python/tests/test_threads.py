"""threads= and the byte ranges' pieces give exactly the serial result, for every option the package has."""
import io
import os

import pytest

import xmlsift
from xmlsift import _ranges

import hard_documents

OPTIONS = [{}, {"xmp": "object"}, {"xmp": "none", "repair": False}, {"layout": "lines"},
           {"attributes": "all", "skip": "note"}, {"only": "body", "attributes": ["alt", "title"]},
           {"entities": False}, {"encoding": "windows-1252"}]


@pytest.fixture(scope="module")
def hard(tmp_path_factory):
    """The generated documents on disk: name -> path."""
    folder = tmp_path_factory.mktemp("hard")
    paths = {}
    for name, data in hard_documents.all_documents():
        paths[name] = folder / f"{name}.xml"
        paths[name].write_bytes(data)
    return paths


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: ",".join(o) or "defaults")
def test_threads_give_the_serial_document_from_every_source(hard, options):
    for path in hard.values():
        serial = xmlsift.extract(path, **options)
        data = path.read_bytes()
        for threads in (0, 2, 4, 16):
            assert xmlsift.extract(path, threads=threads, **options) == serial
            assert xmlsift.extract(data, threads=threads, **options) == serial
            with open(path, "rb") as f:
                assert xmlsift.extract(f, threads=threads, **options) == serial
            memory = io.BytesIO(b"ignored" + data)
            memory.seek(7)
            assert xmlsift.extract(memory, threads=threads, **options) == serial
            assert memory.tell() == len(data) + 7
            iter_options = {k: v for k, v in options.items() if k != "xmp"}
            assert "".join(xmlsift.iter_text(path, threads=threads, **iter_options)) == \
                xmlsift.extract(path, xmp="none", **iter_options).text


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: ",".join(o) or "defaults")
def test_threads_cutting_everywhere_give_the_serial_document(hard, options, monkeypatch):
    # The library's blocks, set small for tests, put the threads' cuts at every byte or every few.
    for block in (1, 7, 64):
        monkeypatch.setenv("XMLSIFT_TEXT_BLOCK_BYTES", str(block))
        for name, path in hard.items():
            serial = xmlsift.extract(path, **options)
            for threads in (2, 16):
                assert xmlsift.extract(path, threads=threads, **options) == serial, f"{name}, {block}, {threads}"
            assert xmlsift.extract(io.BytesIO(path.read_bytes()), threads=3, **options) == serial, f"{name}, {block}"


def test_threads_give_the_serial_document_in_blocks_of_their_own_size(tmp_path):
    path = tmp_path / "large.xml"
    path.write_bytes(hard_documents.large(5 << 20))
    for options in ({}, {"xmp": "object", "attributes": "all"}):
        serial = xmlsift.extract(path, **options)
        for threads in (2, 8):
            assert xmlsift.extract(path, threads=threads, **options) == serial, f"{threads} threads"
        assert "".join(xmlsift.iter_text(path, threads=8)) == xmlsift.extract(path, xmp="none").text


def test_threads_on_what_cannot_be_read_at_will_read_serially(hard):
    path = hard["document-1"]
    serial = xmlsift.extract(path)
    read, write = os.pipe()
    with open(read, "rb") as r, open(write, "wb") as w:
        w.write(path.read_bytes())
        w.close()
        assert xmlsift.extract(r, threads=8) == serial

    class Reader:  # read() only: no descriptor
        def __init__(self, data):
            self.data = data

        def read(self, size):
            chunk, self.data = self.data[:size], self.data[size:]
            return chunk

    assert xmlsift.extract(Reader(path.read_bytes()), threads=8) == serial
    import gzip
    assert xmlsift.extract(gzip.compress(path.read_bytes()), threads=8) == serial


@pytest.mark.parametrize("value, error", [(-1, ValueError), (1 << 32, ValueError), (2.0, TypeError),
                                          (True, TypeError), ("4", TypeError)])
def test_a_wrong_thread_count_is_refused_at_once(hard, value, error):
    with pytest.raises(error):
        xmlsift.extract(hard["document-1"], threads=value)
    with pytest.raises(error):
        xmlsift.iter_text(hard["document-1"], threads=value)


def _joined(path, options, cuts):
    settings = _ranges.check(options)
    size = os.path.getsize(path)
    bounds = [0, *cuts, size]
    pieces = [_ranges.read_piece(str(path), settings, start, end) for start, end in zip(bounds, bounds[1:])]
    return _ranges.join(str(path), settings, size, pieces)


def test_two_ranges_joined_give_the_serial_document_at_every_cut(hard):
    for name, path in hard.items():
        serial = xmlsift.extract(path)
        for cut in range(os.path.getsize(path) + 1):
            assert _joined(path, {}, [cut]) == serial, f"{name} cut at byte {cut}"


@pytest.mark.parametrize("data", [b"", b"<", b"x", b"\xef\xbb\xbf", b"<a>b</a>"])
def test_a_tiny_document_in_ranges_of_every_size(tmp_path, data):
    path = tmp_path / "tiny.xml"
    path.write_bytes(data)
    serial = xmlsift.extract(path)
    for cut in range(len(data) + 1):
        assert _joined(path, {}, [cut]) == serial
    assert _joined(path, {}, list(range(1, len(data)))) == serial
    assert xmlsift.extract(path, threads=4) == serial


@pytest.mark.parametrize("options", OPTIONS[1:], ids=lambda o: ",".join(o))
def test_many_ranges_joined_give_the_serial_document_with_every_option(hard, options):
    for name, path in hard.items():
        serial = xmlsift.extract(path, **options)
        size = os.path.getsize(path)
        for step in (1, 7, 64):
            for first in range(0, min(step, 8)):
                cuts = list(range(first or step, size, step))
                assert _joined(path, options, cuts) == serial, f"{name} cut every {step} bytes from {first}"
