#!/usr/bin/env python3
"""The readable layout beside the tools that know each format, word by word.

    bench/layout_compare.py [build-dir] [--documents N]

build-dir (default build) holds the xmlsift program. Needs w3m, pandoc and
odt2txt (bench/install-layout-peers installs them). Four corpora, each
against its reference:
  xhtml    the machine's well-formed XHTML files     w3m -dump -cols 100000 -T text/html
  docbook  the machine's DocBook, or, when it has none, DocBook 4 that pandoc
           makes from the machine's manual pages   pandoc -f docbook -t plain --wrap=none
  docx     word/document.xml of the DOCX that pandoc makes from that DocBook
                                                    pandoc -t plain --wrap=none
  odt      content.xml of the machine's .odt files and of those pandoc makes
           from that DocBook                        odt2txt --width=-1
Both layouts of xmlsift (readable, lines) are aligned with the reference on
words (runs of letters and digits, compared without case) and counted, per
100 words of the reference: line ends inside a line of the reference
(split), line ends of the reference left out (joined); and in all: words cut
in two, words run together, words lost (reference words with no counterpart;
bare numbers, which the references generate for numbered lists, left out;
wherever they stand, as a table laid out in columns moves words). For XHTML a
third row gives the readable layout with --attributes=alt, as w3m shows
images' alt text.
"""
import difflib
import hashlib
import gzip
import os
import re
import subprocess
import sys
import tempfile
import xml.parsers.expat
import zipfile

WORD = re.compile(r"\w+")


def words(text):
    """(word, line) pairs of a text."""
    out = []
    for number, line in enumerate(text.split("\n")):
        out.extend((m.group(0).lower(), number) for m in WORD.finditer(line))
    return out


def compare(reference, ours):
    ref, got = words(reference), words(ours)
    counts = dict(words=len(ref), split=0, joined=0, cut=0, run_together=0, lost=0)
    matcher = difflib.SequenceMatcher(None, [w for w, _ in ref], [w for w, _ in got], autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            for k in range(i2 - i1 - 1):
                same_ref = ref[i1 + k][1] == ref[i1 + k + 1][1]
                same_got = got[j1 + k][1] == got[j1 + k + 1][1]
                counts["split"] += same_ref and not same_got
                counts["joined"] += not same_ref and same_got
            continue
        r = [w for w, _ in ref[i1:i2]]
        g = [w for w, _ in got[j1:j2]]
        i = j = 0
        while i < len(r):
            if j + 1 < len(g) and g[j] + g[j + 1] == r[i]:
                counts["cut"] += 1
                i, j = i + 1, j + 2
            elif i + 1 < len(r) and j < len(g) and r[i] + r[i + 1] == g[j]:
                counts["run_together"] += 1
                i, j = i + 2, j + 1
            elif j < len(g) and g[j] == r[i]:
                i, j = i + 1, j + 1
            else:
                if j < len(g) and r[i] in g[j:]:
                    j = g.index(r[i], j)  # what stands before it in ours is extra text
                    continue
                i += 1
    # Lost: reference words that ours has fewer of, wherever they stand (a
    # table laid out in columns moves words without losing them), less those
    # that a cut or a join explains.
    have = {}
    for w, _ in got:
        have[w] = have.get(w, 0) + 1
    lost = 0
    for w, _ in ref:
        if have.get(w, 0) > 0:
            have[w] -= 1
        elif not w.isdigit():
            lost += 1
    counts["lost"] = max(0, lost - counts["cut"] - 2 * counts["run_together"])
    return counts


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120, **kwargs).stdout


def well_formed(data):
    parser = xml.parsers.expat.ParserCreate()
    try:
        parser.Parse(data, True)
        return True
    except xml.parsers.expat.ExpatError:
        return False


def unique(paths, limit, accept):
    seen, chosen = set(), []
    for path in paths:
        try:
            data = open(path, "rb").read()
        except OSError:
            continue
        digest = hashlib.sha1(data).hexdigest()
        if digest in seen or len(data) > 1 << 20 or not accept(data):
            continue
        seen.add(digest)
        chosen.append(path)
        if len(chosen) >= limit:
            break
    return sorted(chosen)


def machine_files(suffixes):
    found = []
    for top in ("/usr/share", "/usr/lib", "/root", "/opt"):
        for folder, _, names in os.walk(top):
            found.extend(os.path.join(folder, n) for n in names if n.endswith(suffixes))
    return sorted(found)


def xhtml_corpus(limit):
    def accept(data):
        return b'xmlns="http://www.w3.org/1999/xhtml"' in data[:4096] and well_formed(data)
    paths = unique(machine_files((".html", ".xhtml", ".htm")), limit, accept)
    return [(p, p, run(["w3m", "-dump", "-cols", "100000", "-T", "text/html", p]).decode("utf-8", "replace"))
            for p in paths]


def docbook_sources(limit, work):
    def accept(data):
        return (b"//DTD DocBook" in data[:2048] or b"docbook.org/ns/docbook" in data[:4096]) and well_formed(data)
    found = unique(machine_files((".xml", ".docbook", ".dbk")), limit, accept)
    if found:
        return found
    made = []
    pages = sorted(os.path.join("/usr/share/man/man1", n) for n in os.listdir("/usr/share/man/man1")
                   if n.endswith(".1.gz"))
    for page in pages:
        if len(made) >= limit:
            break
        try:
            source = gzip.open(page).read()
        except OSError:
            continue
        if len(source) < 4000 or len(source) > 200000:
            continue
        out = os.path.join(work, os.path.basename(page)[:-3] + ".xml")
        result = subprocess.run(["pandoc", "-f", "man", "-t", "docbook4", "-s", "-o", out], input=source,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        if result.returncode == 0 and os.path.exists(out) and well_formed(open(out, "rb").read()):
            made.append(out)
    return made


def member(archive, name, out):
    with zipfile.ZipFile(archive) as z:
        with open(out, "wb") as f:
            f.write(z.read(name))
    return out


def plain(path, source_format=None):
    command = ["pandoc", "-t", "plain", "--wrap=none", path]
    if source_format:
        command[1:1] = ["-f", source_format]
    return run(command).decode("utf-8", "replace")


def corpora(limit, work):
    docbook = docbook_sources(limit, work)
    yield "xhtml", xhtml_corpus(limit)
    yield "docbook", [(p, p, plain(p, "docbook")) for p in docbook]
    docx, odt = [], []
    for p in docbook:
        base = os.path.join(work, os.path.basename(p))
        subprocess.run(["pandoc", "-f", "docbook", p, "-o", base + ".docx"], stderr=subprocess.DEVNULL, timeout=120)
        subprocess.run(["pandoc", "-f", "docbook", p, "-o", base + ".odt"], stderr=subprocess.DEVNULL, timeout=120)
        if os.path.exists(base + ".docx"):
            docx.append((base + ".docx", member(base + ".docx", "word/document.xml", base + ".document.xml"),
                         plain(base + ".docx")))
        if os.path.exists(base + ".odt"):
            odt.append(base + ".odt")
    yield "docx", docx
    odt = [p for p in machine_files((".odt",))][:limit] + odt
    yield "odt", [(p, member(p, "content.xml", os.path.join(work, "%d.content.xml" % n)),
                   run(["odt2txt", "--width=-1", p]).decode("utf-8", "replace")) for n, p in enumerate(odt)]


def main():
    args = sys.argv[1:]
    limit = 40
    if "--documents" in args:
        at = args.index("--documents")
        limit = int(args[at + 1])
        del args[at:at + 2]
    build = args[0] if args else "build"
    program = os.path.join(build, "xmlsift")
    keys = ("split", "joined", "cut", "run_together", "lost")
    print(f"{'corpus':8} {'layout':9} {'docs':>4} {'words':>8} {'split/100':>9} {'joined/100':>10} "
          f"{'cut':>5} {'run-tog':>7} {'lost':>6}")
    with tempfile.TemporaryDirectory(prefix="layout-compare-") as work:
        for name, documents in corpora(limit, work):
            # w3m shows an image's alt text: the readable layout gives it when asked.
            layouts = [("lines", []), ("readable", [])] + ([("+alt", ["--attributes=alt"])] if name == "xhtml" else [])
            for layout, extra in layouts:
                total = dict.fromkeys(("words",) + keys, 0)
                for _, xml_path, reference in documents:
                    chosen = "--layout=" + ("lines" if layout == "lines" else "readable")
                    ours = run([program, chosen, *extra, xml_path]).decode("utf-8", "replace")
                    for key, value in compare(reference, ours).items():
                        total[key] += value
                per100 = lambda key: 100.0 * total[key] / max(total["words"], 1)
                print(f"{name:8} {layout:9} {len(documents):4} {total['words']:8} {per100('split'):9.2f} "
                      f"{per100('joined'):10.2f} {total['cut']:5} {total['run_together']:7} {total['lost']:6}")


if __name__ == "__main__":
    main()
