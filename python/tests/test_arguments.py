"""Arguments checked as Python checks them, file objects as documents, warnings in the API's words."""
import bz2
import gzip
import io
import os
import pathlib

import pytest

import xmlsift

DOC = '<?xml version="1.0" encoding="utf-8"?>\n<doc><p>Grüße aus Köln</p></doc>\n'.encode()


def entry_points(source, **options):
    """Each call that takes a document, made with it (iter_text checks its arguments when called)."""
    yield lambda: xmlsift.extract(source, **options)
    yield lambda: xmlsift.iter_text(source, **options)


SOURCES = [
    (True, TypeError),
    (False, TypeError),
    (-1, ValueError),
    (2 ** 31, ValueError),
    (2 ** 32 + 3, ValueError),
    (2 ** 40, ValueError),
    ("doc.xml\0.pdf", ValueError),
    (pathlib.Path("doc.xml\0"), ValueError),
    (3.5, TypeError),
    (None, TypeError),
    (io.StringIO("<a>text</a>"), TypeError),
]


@pytest.mark.parametrize("source, error", SOURCES, ids=[repr(s) for s, _ in SOURCES])
def test_bad_sources_are_refused_before_anything_is_read(tmp_path, monkeypatch, source, error):
    (tmp_path / "doc.xml").write_bytes(DOC)
    monkeypatch.chdir(tmp_path)
    for call in entry_points(source):
        with pytest.raises(error):
            call()


OPTIONS = [
    ({"repair": "yes"}, ValueError),
    ({"repair": 1}, ValueError),
    ({"repair": None}, ValueError),
    ({"window": True}, TypeError),
    ({"window": 1.0}, TypeError),
    ({"window": "64"}, TypeError),
    ({"window": 0}, ValueError),
    ({"window": 2 ** 20 + 1}, ValueError),
    ({"encoding": "utf-8\0"}, ValueError),
    ({"encoding": b"utf-8"}, TypeError),
]


@pytest.mark.parametrize("options, error", OPTIONS, ids=[repr(o) for o, _ in OPTIONS])
def test_bad_options_are_refused_every_time(options, error):
    # Valid calls with other values first: no earlier call lets a check be skipped.
    xmlsift.extract(DOC, window=64, repair=False)
    xmlsift.extract(DOC, window=1)
    for call in entry_points(DOC, **options):
        with pytest.raises(error):
            call()
        with pytest.raises(error):
            call()


@pytest.mark.parametrize("xmp", ["both", "", 1, ["properties"]])
def test_bad_xmp_modes_are_value_errors(xmp):
    with pytest.raises(ValueError):
        xmlsift.extract(DOC, xmp=xmp)


def test_an_encoding_name_with_a_nul_is_not_cut_short():
    assert xmlsift.extract(DOC, encoding="iso-8859-1").used == "iso-8859-1"
    with pytest.raises(ValueError, match="embedded null byte"):
        xmlsift.extract(DOC, encoding="iso-8859-1\0anything")


class Reader:
    """An object with read() alone, handing out at most `step` bytes a call."""

    def __init__(self, data, step=7):
        self.data, self.at, self.step = data, 0, step

    def read(self, size=-1):
        n = min(size, self.step)
        piece = self.data[self.at:self.at + n]
        self.at += len(piece)
        return piece


def test_binary_file_objects_give_the_text_of_their_bytes(tmp_path):
    path = tmp_path / "doc.xml"
    data = DOC * 3000  # past the first window and the head kept at open
    path.write_bytes(data)
    expected = xmlsift.extract(data).text
    with open(path, "rb") as f:
        assert xmlsift.extract(f).text == expected
        assert f.read() == b""  # left at its end
    with open(path, "rb", buffering=0) as f:
        assert xmlsift.extract(f).text == expected
    with open(path, "rb") as f:
        f.read(len(DOC))  # partly read: from its position on, not from its descriptor's
        assert xmlsift.extract(f).text == xmlsift.extract(data[len(DOC):]).text
    assert xmlsift.extract(io.BytesIO(data)).text == expected
    assert xmlsift.extract(Reader(data)).text == expected
    assert "".join(xmlsift.iter_text(Reader(data, 4096))) == expected
    # A decompressing reader's fileno() is the compressed file's: it is read through read().
    for module in (gzip, bz2):
        packed = tmp_path / ("doc.xml." + module.__name__)
        with module.open(packed, "wb") as f:
            f.write(data)
        with module.open(packed, "rb") as f:
            assert xmlsift.extract(f).text == expected
    r, w = os.pipe()
    os.write(w, DOC)
    os.close(w)
    with os.fdopen(r, "rb") as f:  # buffered, not seekable
        assert xmlsift.extract(f).text == xmlsift.extract(DOC).text


def test_a_file_object_that_fails_raises_its_own_error():
    class Failing:
        def read(self, size):
            raise PermissionError("not now")

    with pytest.raises(PermissionError, match="not now"):
        xmlsift.extract(Failing())

    class Text:
        def read(self, size):
            return "<a>text</a>"

    with pytest.raises(TypeError, match="not bytes"):
        xmlsift.extract(Text())


def test_warnings_name_the_api_options_not_the_command_line_flags():
    doc = xmlsift.extract("<doc>caf\xe9 cr\xe8me</doc>".encode("latin-1"))
    assert doc.used == "windows-1252"
    assert doc.warnings and all("--" not in w for w in doc.warnings)
    assert 'encoding="NAME"' in doc.warnings[0]
