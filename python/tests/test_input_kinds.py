"""Compressed documents and binary data reach Python through the host library."""
import bz2
import gzip
import lzma

import pytest

import xmlsift

DOC = b'<?xml version="1.0"?>\n<doc>' + b"<p>some text</p>\n" * 5000 + b"</doc>\n"


def test_compressed_documents_read_as_the_plain_one(tmp_path):
    plain = xmlsift.extract(DOC)
    for compress in (gzip.compress, bz2.compress, lzma.compress):
        path = tmp_path / "doc.xml"  # the name says nothing of the compression
        path.write_bytes(compress(DOC))
        for source in (compress(DOC), path):
            doc = xmlsift.extract(source)
            assert (doc.text, doc.warnings) == (plain.text, [])


def test_a_cut_short_document_is_a_read_error():
    packed = gzip.compress(DOC)
    with pytest.raises(OSError, match="the gzip data is cut short"):
        xmlsift.extract(packed[:len(packed) // 2])


def test_binary_data_is_said_to_be_no_xml():
    doc = xmlsift.extract(b"\x89PNG\r\n\x1a\n\x00\x00 <b>bytes</b>")
    assert "not XML (it looks like PNG image data)" in doc.warnings
    assert "bytes" in doc.text
