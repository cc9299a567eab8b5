#!/usr/bin/env python3
"""Declared entities judged on real documents, in one command.

    bench/entities_judge.py [--xmlsift PATH] [--suite DIR] [FOLDER ...]

FOLDER (default /usr/share/help): every file under it whose DOCTYPE declares
general entities internally is run through xmlsift; no "&name;" of such an
entity may stay in the text (a reference that is part of another entity's
text, or written as &amp;name; in the document, aside).

--suite DIR: the XML conformance test suite (its xmlconf.xml and the test
catalogues it includes). Every valid test whose document declares its
entities internally must give the text of its canonical output, whitespace
aside; every document of the suite runs in both read modes with no crash,
hang or odd exit status. The suite is not packaged for Debian: without it
this part is skipped, and says so.

Exit status 0 when every check holds.
"""
import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
DECLARATION = re.compile(rb"<!ENTITY\s+([^\s%][^\s\"'>]*)\s+(\"[^\"]*\"|'[^']*')")
SUFFIXES = (".xml", ".docbook", ".page", ".xhtml", ".svg")


def run(xmlsift, path, *options, timeout=60):
    done = subprocess.run([xmlsift, "--no-heading", *options, path], capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def declared_names(data):
    subset_end = data.find(b"]>")
    head = data[: subset_end if subset_end >= 0 else len(data)]
    return {m.group(1).decode("utf-8", "replace") for m in DECLARATION.finditer(head)}


def check_folders(xmlsift, folders):
    documents = failures = 0
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    data = f.read()
                if b"<!ENTITY" not in data:
                    continue
                names = declared_names(data)
                if not names:
                    continue
                documents += 1
                status, text, _ = run(xmlsift, path)
                left = sorted(n for n in names if "&" + n + ";" in text and b"&amp;" + n.encode() + b";" not in data)
                if status != 0 or left:
                    failures += 1
                    print(f"{path}: status {status}, left as written: {', '.join('&' + n + ';' for n in left)}")
    print(f"folders: {documents} documents declare entities internally, {failures} keep a reference")
    return failures == 0


def canonical_text(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        return None
    return " ".join("".join(root.itertext()).split())


def suite_tests(catalogue):
    base = os.path.dirname(catalogue)
    try:
        tree = ET.parse(catalogue)
    except (ET.ParseError, OSError):
        return
    for test in tree.iter("TEST"):
        uri = test.get("URI")
        if uri:
            yield test.get("TYPE"), os.path.join(base, uri), test.get("OUTPUT") and os.path.join(base, test.get("OUTPUT"))


def check_suite(xmlsift, suite):
    catalogues = []
    for root, _, files in os.walk(suite):
        catalogues += [os.path.join(root, f) for f in files if f.endswith(".xml") and "TEST" in open(
            os.path.join(root, f), "rb").read(4096).decode("latin-1")]
    ran = odd = judged = wrong = 0
    for catalogue in sorted(catalogues):
        for kind, document, output in suite_tests(catalogue):
            if not os.path.isfile(document):
                continue
            for mode in ([], ["--exact"]):
                ran += 1
                try:
                    status, _, _ = run(xmlsift, document, *mode, timeout=20)
                except subprocess.TimeoutExpired:
                    status = "hang"
                if status not in (0,):
                    odd += 1
                    print(f"{document} {' '.join(mode) or 'repair'}: status {status}")
            with open(document, "rb") as f:
                data = f.read()
            if kind in ("valid", "invalid") and output and os.path.isfile(output) and declared_names(data) \
                    and b"SYSTEM" not in data.split(b"]>")[0] and b"PUBLIC" not in data.split(b"]>")[0]:
                expected = canonical_text(output)
                if expected is None:
                    continue
                judged += 1
                _, text, _ = run(xmlsift, document, "--layout=lines")
                if " ".join(text.split()) != expected:
                    wrong += 1
                    print(f"{document}: text differs from {output}")
    print(f"suite: {ran} runs, {odd} odd statuses; {judged} documents with internal entities, {wrong} differ")
    return odd == 0 and wrong == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--xmlsift", default=os.path.join(HERE, "..", "build", "xmlsift"))
    parser.add_argument("--suite", default=None)
    parser.add_argument("folders", nargs="*", default=["/usr/share/help"])
    args = parser.parse_args()
    ok = check_folders(args.xmlsift, args.folders)
    suite = args.suite or next((p for p in ("/usr/share/xmlconf", "/usr/share/xml/xmlconf") if os.path.isdir(p)), None)
    if suite is None:
        print("suite: the XML conformance test suite is not on this machine (not packaged): skipped")
    else:
        ok = check_suite(args.xmlsift, suite) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
