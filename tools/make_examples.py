#!/usr/bin/env python3
"""Writes the example documents in examples/ byte for byte.

Run from anywhere: python3 tools/make_examples.py
"""
import pathlib

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"

UTF8 = """<?xml version="1.0" encoding="UTF-8"?>
<recipe lang="fr">
<title>Caf&#233; cr&#xE8;me &amp; cr\u00eape</title>
<price>3&#8364; &lt;per cup&gt;</price>
<step>Heat the milk\tto 65 \u00b0C.</step>
<code><![CDATA[if (a < b && c > "&amp;") { stir(); }]]></code>
<note>Serve at once.<br/>Enjoy!</note>
</recipe>
"""

UTF16 = """<?xml version="1.0" encoding="UTF-16"?>
<poem>
<line>\u00c9t\u00e9 \u2014 \u0394\u03b5\u03bb\u03c6\u03bf\u03af</line>
<line>Music: \U0001D11E &amp; \u266B</line>
</poem>
"""

SHIFT_JIS = """<?xml version="1.0" encoding="Shift_JIS"?>
<memo>
<to>\u5c71\u7530\u3055\u3093</to>
<body>\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3068\uff71\uff72\uff73\uff74\uff75</body>
</memo>
"""

ISO_2022_JP = """<?xml version="1.0" encoding="ISO-2022-JP"?>
<memo>
<subject>\u4f1a\u8b70\u306e\u304a\u77e5\u3089\u305b</subject>
<body>10\u6642\u304b\u3089 Room 3 \u3067\u3059\u3002</body>
</memo>
"""

XMP = """<?xml version="1.0" encoding="UTF-8"?>
<report>
<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmp="http://ns.adobe.com/xap/1.0/">
<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Quarterly figures</rdf:li></rdf:Alt></dc:title>
<dc:creator><rdf:Seq><rdf:li>Ana Lima</rdf:li><rdf:li>Ben Okafor</rdf:li></rdf:Seq></dc:creator>
<xmp:CreatorTool>reportgen 2.1</xmp:CreatorTool>
</rdf:Description>
</rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
<summary>Sales rose by 4%.</summary>
</report>
"""

# Feeds as news sites publish them, in encodings the filter does not read
# itself: the program converts them to UTF-8.
FEED_1251 = """<?xml version="1.0" encoding="windows-1251"?>
<rss version="2.0">
<channel>
<title>Новости дня</title>
<item>
<title>Выборы «Мэр города» — итоги</title>
<description>Цена № 5: 100 € &amp; 90 руб.</description>
</item>
<item>
<title>Ёлка на площади</title>
<description><![CDATA[<p>Праздник в центре</p>]]></description>
</item>
</channel>
</rss>
"""

FEED_KOI8R = """<?xml version='1.0' encoding='KOI8-R'?>
<rss version="2.0">
<channel>
<title>Лента новостей</title>
<item>
<title>Погода: снег и ветер</title>
<description>Температура ≤ 5 °C, ветер &lt;10 м/с&gt;</description>
</item>
<item>
<title>Экономика │ рынки</title>
</item>
</channel>
</rss>
"""

WINDOWS_1252 = """<?xml version="1.0" encoding="windows-1252"?>
<letter>
<greeting>“Dear reader,” she wrote — ‘it’s done’…</greeting>
<price>Tickets cost 25 €, or £20 – see § 3.</price>
</letter>
"""

# No declaration at all, written by a program that knows only Latin-1.
LATIN1_UNDECLARED = """<notes>
<note>Café crème, naïve façade, Ångström ± ½</note>
<note>Señor Müller © 2024</note>
</notes>
"""


def main():
    (EXAMPLES / "encodings").mkdir(parents=True, exist_ok=True)
    files = {
        "utf8.xml": UTF8.encode("utf-8"),
        "utf16le-bom.xml": b"\xff\xfe" + UTF16.encode("utf-16-le"),
        "shift_jis.xml": SHIFT_JIS.encode("cp932"),
        "iso-2022-jp.xml": ISO_2022_JP.encode("iso2022_jp"),
        "xmp.xml": XMP.encode("utf-8"),
        # In a folder of their own: the filter alone does not read them.
        "encodings/feed-windows-1251.xml": FEED_1251.encode("cp1251"),
        "encodings/feed-koi8-r.xml": FEED_KOI8R.encode("koi8_r"),
        "encodings/windows-1252.xml": WINDOWS_1252.encode("cp1252"),
        "encodings/latin1-undeclared.xml": LATIN1_UNDECLARED.encode("latin-1"),
    }
    # Bytes that are not UTF-8 and no multi-byte UTF-8 sequence among them.
    assert b"\xe9" in files["encodings/latin1-undeclared.xml"]
    assert b"\xb1" in files["shift_jis.xml"]  # a half-width katakana byte
    assert b"\x1b$B" in files["iso-2022-jp.xml"] and b"\x1b(B" in files["iso-2022-jp.xml"]
    for name, data in files.items():
        (EXAMPLES / name).write_bytes(data)


if __name__ == "__main__":
    main()
