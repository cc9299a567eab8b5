"""xmlsift.extract and xmlsift.iter_text against the example documents and generated ones."""
import os
import re
import sys
import threading
import time

import pytest

import xmlsift


def test_text_and_encodings_of_the_examples(examples):
    doc = xmlsift.extract(examples / "utf8.xml", layout="lines")
    assert doc.text.startswith("\n\nCafé crème & crêpe\n")
    assert "Heat the milk\tto 65 °C." in doc.text
    assert (doc.used, doc.charset, doc.warnings) == ("utf-8", "unicode", [])
    assert doc.bytes == os.path.getsize(examples / "utf8.xml")
    jis = xmlsift.extract(str(examples / "shift_jis.xml"))
    assert "日本語のテキストとｱｲｳｴｵ" in jis.text
    assert (jis.used, jis.declared) == ("shift_jis", "Shift_JIS")


@pytest.mark.parametrize("name, codec, used", [("feed-windows-1251.xml", "cp1251", "windows-1251"),
                                               ("feed-koi8-r.xml", "koi8_r", "koi8-r"),
                                               ("windows-1252.xml", "cp1252", "windows-1252")])
def test_encodings_the_filter_does_not_read_come_out_as_python_decodes_them(examples, name, codec, used):
    path = examples / "encodings" / name
    doc = xmlsift.extract(path)
    assert doc.used == used
    # Every word of the document's text, as Python's codec reads its bytes, is in the text.
    decoded = path.read_bytes().decode(codec)
    body = decoded.split("?>", 1)[1]
    words = re.findall(r"\w{4,}", re.sub(r"<[^>]*>", " ", body))
    assert words and all(word in doc.text for word in words)


def test_the_same_text_from_a_path_bytes_and_a_descriptor(examples):
    path = examples / "iso-2022-jp.xml"
    from_path = xmlsift.extract(path)
    from_bytes = xmlsift.extract(path.read_bytes())
    with open(path, "rb") as f:
        from_fd = xmlsift.extract(f.fileno())
    assert from_path.text == from_bytes.text == from_fd.text
    assert "会議のお知らせ" in from_path.text


def test_xmp_properties_and_packets(examples):
    path = examples / "xmp.xml"
    assert xmlsift.extract(path).properties == [
        ("dc:title", "Quarterly figures"), ("dc:creator", "Ana Lima"), ("dc:creator", "Ben Okafor"),
        ("xmp:CreatorTool", "reportgen 2.1")]
    objects = xmlsift.extract(path, xmp="object")
    assert objects.properties == [] and len(objects.packets) == 1
    packet = objects.packets[0]
    assert packet.whole and packet.data == path.read_bytes()[packet.offset:packet.offset + packet.length]
    assert packet.data.startswith(b"<?xpacket begin=")
    assert xmlsift.extract(path, xmp=None).properties == []


def test_repair_and_exact_read_imperfect_documents_differently():
    data = b"<a>caf\xc3\xa9 &amp <b>x</b>\xe9t\xe9</a>"
    repaired, exact = xmlsift.extract(data), xmlsift.extract(data, repair=False)
    assert repaired.text != exact.text
    assert "café" in repaired.text


def test_a_forced_encoding():
    data = "<a>café</a>".encode("utf-8")
    assert "cafÃ©" in xmlsift.extract(data, encoding="iso-8859-1").text
    assert xmlsift.extract(data, encoding="iso-8859-1").used == "iso-8859-1"


def test_failures_are_exceptions(tmp_path):
    with pytest.raises(FileNotFoundError):
        xmlsift.extract(tmp_path / "missing.xml")
    with pytest.raises(OSError, match="is a directory"):
        xmlsift.extract(tmp_path)
    with pytest.raises(LookupError):
        xmlsift.extract(b"<a/>", encoding="no-such-encoding")
    with pytest.raises(ValueError):
        xmlsift.extract(b"<a/>", xmp="both")
    with pytest.raises(ValueError):
        xmlsift.extract(b"<a/>", window=0)
    with pytest.raises(TypeError):
        xmlsift.extract(3.5)
    with pytest.raises(xmlsift.Error, match="not closed"):
        xmlsift.extract(b'<?xml version="1.0" ' + b" " * 1100 + b"?><a>x</a>")
    # Malformed content is never an error.
    assert xmlsift.extract(bytes(range(256)) * 10).text is not None


def test_iter_text_gives_the_same_text_in_chunks(tmp_path):
    path = tmp_path / "big.xml"
    line = "<p>Grüße aus Köln, 日本語 &amp; more</p>\n"
    path.write_text("<doc>" + line * 20000 + "</doc>", encoding="utf-8")
    chunks = list(xmlsift.iter_text(path))
    # A character cut by a run's end comes with the next chunk.
    assert len(chunks) > 5 and all(len(c.encode()) <= 65536 + 3 for c in chunks)
    assert "".join(chunks) == xmlsift.extract(path).text


@pytest.mark.parametrize("words", ["plain ascii words", "Grüße aus Köln ÿ", "日本語 and Ελληνικά",
                                   "astral 😀 𝄞 ok", "a" * 65535 + "é"])
def test_a_large_text_comes_out_whole_and_in_its_narrowest_form(tmp_path, words):
    # Over a MiB of text goes into its str piece by piece; a piece's edge falls
    # inside characters of every length.
    path = tmp_path / "large.xml"
    path.write_text("<doc>" + f"<p>{words} x</p>\n" * (1300000 // len(words)) + "</doc>", encoding="utf-8")
    text = xmlsift.extract(path).text
    assert len(text.encode()) > 1 << 20
    assert text == "".join(xmlsift.iter_text(path))
    assert sys.getsizeof(text) == sys.getsizeof(text.encode().decode())


@pytest.mark.parametrize("words", ["plain ascii words", "Grüße aus Köln ÿ", "日本語 and Ελληνικά"])
def test_a_text_over_eight_mib_comes_out_whole(tmp_path, words):
    # Such a text is a block of its own, whose pages back the str's as it is filled.
    path = tmp_path / "larger.xml"
    path.write_text("<doc>" + f"<p>{words} x</p>\n" * (9500000 // len(words.encode())) + "</doc>", encoding="utf-8")
    text = xmlsift.extract(path).text
    assert len(text.encode()) > 8 << 20
    assert text == "".join(xmlsift.iter_text(path))


def test_iter_text_stops_when_the_loop_ends_early(tmp_path):
    path = tmp_path / "big.xml"
    path.write_text("<doc>" + "<p>line</p>\n" * 200000 + "</doc>")
    for n, chunk in enumerate(xmlsift.iter_text(path)):
        if n == 2:
            break
    # The worker ends: close() waits only a moment for it, so on a loaded
    # machine it is given a few seconds before no thread of iter_text may be left.
    deadline = time.monotonic() + 5
    while [t for t in threading.enumerate() if t.name == "xmlsift.iter_text"] and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not [t for t in threading.enumerate() if t.name == "xmlsift.iter_text"]
    with pytest.raises(FileNotFoundError):
        next(xmlsift.iter_text(tmp_path / "missing.xml"))


def test_threads_give_what_one_thread_gives(corpus):
    from concurrent.futures import ThreadPoolExecutor
    serial = [xmlsift.extract(p) for p in corpus[:80]]
    with ThreadPoolExecutor(8) as pool:
        parallel = list(pool.map(xmlsift.extract, corpus[:80]))
    assert parallel == serial


def test_declared_entities():
    doc = b'<!DOCTYPE d [<!ENTITY app "AisleRiot"><!ENTITY self "x&self;">]><d>&app; Manual &self;</d>'
    got = xmlsift.extract(doc)
    assert got.text == "AisleRiot Manual x&self;\n"
    assert len(got.warnings) == 1 and "itself" in got.warnings[0]
    assert xmlsift.extract(doc, entities=False).text == "&app; Manual &self;\n"
    assert "".join(xmlsift.iter_text(doc, entities=False)) == "&app; Manual &self;\n"
    assert xmlsift.extract(doc, repair=False).text == "Manual\n"


def test_cut_short_is_a_warning():
    got = xmlsift.extract(b"<doc><p>some text<!-- c")
    assert got.text == "some text\n"
    assert got.warnings == ["the document ends inside a comment, with 2 elements open"]
    assert xmlsift.extract(b"<doc>x</doc>").warnings == []


def test_readable_layout_and_its_choices():
    page = (b'<html xmlns="http://www.w3.org/1999/xhtml"><body>\n  <p>This is <b>bold</b> and <i>ital</i>ic'
            b'<img alt="pic"/></p>\n  <nav>menu</nav>\n</body></html>')
    assert xmlsift.extract(page).text == "This is bold and italic\nmenu\n"
    assert xmlsift.extract(page, layout="lines").text.startswith("\n  This is bold\n and ital\nic")
    assert xmlsift.extract(page, attributes="alt").text == "This is bold and italic pic\nmenu\n"
    assert xmlsift.extract(page, attributes=["alt"], skip=("nav",)).text == "This is bold and italic pic\n"
    assert xmlsift.extract(page, only=["b", "i"]).text == "bold\nital\n"
    assert "".join(xmlsift.iter_text(page, skip="p")) == "menu\n"
    with pytest.raises(ValueError):
        xmlsift.extract(page, layout="columns")
    with pytest.raises(ValueError):
        xmlsift.extract(page, skip="{unclosed")
    with pytest.raises(ValueError):
        xmlsift.extract(page, layout="lines", only="p")
    with pytest.raises(TypeError):
        xmlsift.extract(page, skip=3)
    # A document whose text is all in attributes: the warning names the keyword.
    codes = xmlsift.extract(b'<codes><c name="France"/><c name="Peru"/></codes>')
    assert codes.text == "" and len(codes.warnings) == 1 and "attributes=" in codes.warnings[0]
    assert "--attributes" not in codes.warnings[0]
    assert xmlsift.extract(b'<codes><c name="France"/></codes>', attributes="all").text == "France\n"
