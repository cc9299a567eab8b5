"""Generated documents holding every construct that a cut between byte ranges can fall inside.

Each is small (a cut at every byte is affordable) and made from a seed, so that a failure names it.
"""
import random

XMP = ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\r\n<x:xmpmeta xmlns:x="adobe:ns:meta/">'
       '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" '
       'xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="text/xml"><dc:title><rdf:Alt>'
       '<rdf:li xml:lang="x-default">Titre {n} — ünïcödé</rdf:li></rdf:Alt></dc:title></rdf:Description>'
       '</rdf:RDF></x:xmpmeta>\r\n<?xpacket end="w"?>')

WORDS = ["Café", "crème", "naïve", "日本語", "テキスト", "😀", "Ωμέγα", "plain", "text", "ß"]


def _words(rng, count):
    return " ".join(rng.choice(WORDS) for _ in range(count))


def _parts(rng, n):
    """The body's constructs, each a str, in the order the seed picks."""
    parts = [
        f'<p class="a &gt; b" title=\'say "{_words(rng, 2)}" > here\'>{_words(rng, 4)}</p>',
        f"<!-- a comment with <p>markup</p> -- and {_words(rng, 2)} -->",
        f"<![CDATA[ <not>markup</not> ]] ]> {_words(rng, 3)} ]]>",
        f"<div>{_words(rng, 2)}<b>bold</b><i>{_words(rng, 1)}</i> tail &amp; &#233;&#x65E5; &ent; end</div>",
        f"<pre>  keep\r\n    {_words(rng, 2)}\r\n</pre>",
        f'<note lang="fr">{_words(rng, 3)}</note>',
        f"<?process some data > {_words(rng, 1)}?>",
        f'<img src="a.png" alt="{_words(rng, 2)}"/>',
        "<br/>\r\n",
        XMP.format(n=n),
    ]
    rng.shuffle(parts)
    return parts


def document(seed: int) -> bytes:
    """A well-formed UTF-8 document with CR LF line ends, a DOCTYPE internal subset and an XMP packet."""
    rng = random.Random(seed)
    subset = ('<!DOCTYPE doc [\r\n  <!ENTITY ent "entité &#x3E; [here]">\r\n'
              '  <!-- ] a comment in the subset > -->\r\n  <!ATTLIST p class CDATA "x]>y">\r\n'
              '  <!ELEMENT doc ANY>\r\n]>\r\n')
    body = "\r\n".join(_parts(rng, seed))
    text = (f'<?xml version="1.0" encoding="UTF-8"?>\r\n{subset}<doc>\r\n<body>{body}</body>\r\n'
            f"<note>after {_words(rng, 2)}</note></doc>\r\n")
    return text.encode("utf-8")


def imperfect(seed: int) -> bytes:
    """Markup a repair-mode reading keeps every character of: a bare &, an unclosed tag, a document cut short."""
    rng = random.Random(seed)
    body = "\r\n".join(_parts(rng, seed))
    return (f"<doc><p>{_words(rng, 3)} & more < less</p>{body}<p>{_words(rng, 2)}<unclosed\r\n"
            f"<!-- cut short {_words(rng, 2)}").encode("utf-8")


def shift_jis(seed: int) -> bytes:
    """Double-byte characters whose second byte can be '<', '>' or '\\' in ASCII's range."""
    rng = random.Random(seed)
    words = ["日本語", "ソース", "表示", "ｱｲｳｴｵ", "能力", "予定"]
    body = "".join(f"<p a='{rng.choice(words)}'>{rng.choice(words)} {rng.choice(words)}</p>\r\n" for _ in range(12))
    return (f'<?xml version="1.0" encoding="Shift_JIS"?>\r\n<doc><!-- {rng.choice(words)} -->{body}'
            f"<![CDATA[{rng.choice(words)}]]></doc>\r\n").encode("shift_jis")


def large(size: int) -> bytes:
    """A document of at least size bytes made of the same constructs, for reads that cut it by themselves."""
    head = document(0)
    head, tail = head[:head.index(b"<body>") + 6], b"</body></doc>\r\n"
    rng, parts, length = random.Random(size), [], len(head)
    while length < size:
        part = "\r\n".join(_parts(rng, len(parts))).encode("utf-8")
        parts.append(part)
        length += len(part)
    return head + b"".join(parts) + tail


def utf_16(seed: int) -> bytes:
    """The first kind in UTF-16 (little-endian, with its byte order mark): a range may start at an odd byte."""
    text = document(seed).decode("utf-8").replace('encoding="UTF-8"', 'encoding="UTF-16"')
    return text.encode("utf-16")


KINDS = {"document": document, "imperfect": imperfect, "shift_jis": shift_jis, "utf_16": utf_16}


def all_documents():
    """(name, bytes) of each kind, two seeds each."""
    return [(f"{kind}-{seed}", make(seed)) for kind, make in KINDS.items() for seed in (1, 2)]
