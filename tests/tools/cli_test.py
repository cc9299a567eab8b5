#!/usr/bin/env python3
"""End-to-end tests of the xmlsift program, under pytest.

Each test runs the built executable and compares what it writes with the
goldens in tests/tools/golden/ byte for byte, or checks exit statuses and error
lines; it reports every mismatch it found, not only the first. The options
(--xmlsift, --examples, --golden, --update) are in conftest.py; --update
rewrites the goldens from the current output (look at the difference before
keeping it).
"""
import contextlib
import json
import os
import pty
import pytest
import re
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty

EXAMPLES = ["utf8.xml", "utf16le-bom.xml", "shift_jis.xml", "iso-2022-jp.xml", "xmp.xml"]
XMP_PROPERTIES = [
    ("dc:title", "Quarterly figures"),
    ("dc:creator", "Ana Lima"),
    ("dc:creator", "Ben Okafor"),
    ("xmp:CreatorTool", "reportgen 2.1"),
]


JSON_KEYS = ["file", "charset", "encoding", "text", "properties", "warnings", "status"]


class Runner:
    def __init__(self, config):
        self.exe = os.path.abspath(config.getoption("xmlsift"))
        self.examples = os.path.abspath(config.getoption("examples"))
        self.golden = os.path.abspath(config.getoption("golden"))
        self.update = config.getoption("update")
        self.failures = []
        self.tmp = tempfile.TemporaryDirectory(prefix="xmlsift-cli-")

    def run(self, *args, cwd=None, stdin=None, open_files=None, memory=None, stdin_file=None, env=None):
        preexec = None
        if open_files is not None or memory is not None:
            def preexec():
                if open_files is not None:
                    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
                    resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, hard))
                if memory is not None:
                    resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        options = dict(input=stdin) if stdin_file is None else dict(stdin=stdin_file)
        # What these tests assert is the lines layout: asked for unless a test
        # chooses a layout of its own.
        if not any(str(a).startswith("--layout") for a in args):
            args = ("--layout=lines", *args)
        proc = subprocess.run([self.exe, *args], cwd=cwd or self.examples, **options,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                              preexec_fn=preexec, env=env)
        return proc.returncode, proc.stdout, proc.stderr

    def run_shell(self, script, *args, cwd=None, stdin_file=None, env=None):
        """Runs script under sh with $X the program; for closed descriptors and redirections."""
        proc = subprocess.run(["sh", "-c", script, "sh", *args], cwd=cwd or self.examples,
                              env=dict(env or os.environ, X=self.lines_exe), stdin=stdin_file,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return proc.returncode, proc.stdout, proc.stderr

    @property
    def lines_exe(self):
        """The program in the lines layout, for scripts that run it as "$X"."""
        path = os.path.join(self.tmp.name, "xmlsift-lines")
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write(f'#!/bin/sh\nexec "{self.exe}" --layout=lines "$@"\n')
            os.chmod(path, 0o755)
        return path

    @property
    def sanitized(self):
        """Whether the program is built with AddressSanitizer (which needs address space of its own)."""
        if not hasattr(self, "_sanitized"):
            with open(self.exe, "rb") as f:
                data = f.read()
                self._sanitized = b"__asan_init" in data or b"AddressSanitizer" in data
        return self._sanitized

    def skip(self, what, reason):
        print(f"SKIP: {what}: {reason}")

    @contextlib.contextmanager
    def small_file_system(self, size):
        """A tmpfs of the given size (a full disk made cheaply), or None where none can be mounted."""
        path = tempfile.mkdtemp(prefix="small-fs-", dir=self.tmp.name)
        mounted = os.geteuid() == 0 and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        try:
            yield path if mounted else None
        finally:
            if mounted:
                subprocess.run(["umount", path])

    def run_measured(self, *args, cwd=None):
        """Runs with the output thrown away; returns (status, stderr, peak resident KiB)."""
        # Under AddressSanitizer, freed memory is held back for a while and
        # would count as in use: no such quarantine for the measured run.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
        with tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([self.exe, *args], cwd=cwd or self.examples, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err, env=env)
            _, wait_status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(wait_status)
            err.seek(0)
            return proc.returncode, err.read(), usage.ru_maxrss

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)

    def expect_equal(self, actual, expected, what):
        if actual != expected:
            self.failures.append(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")

    def golden_compare(self, name, actual):
        path = os.path.join(self.golden, name)
        if self.update:
            with open(path, "wb") as f:
                f.write(actual)
            return
        if not os.path.exists(path):
            self.failures.append(f"golden {name} is missing")
            return
        with open(path, "rb") as f:
            expected = f.read()
        if actual != expected:
            self.failures.append(f"output differs from golden {name}:\n  expected {expected[:300]!r}\n"
                                 f"  actual   {actual[:300]!r}")

    def read_golden(self, name):
        with open(os.path.join(self.golden, name), "rb") as f:
            return f.read()

    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_ok(self, *args, what, **kw):
        rc, out, err = self.run(*args, **kw)
        self.check(rc == 0, f"{what}: exit status {rc}, stderr {err!r}")
        self.check(err == b"", f"{what}: unexpected stderr {err!r}")
        return out


@pytest.fixture
def t(request):
    if None in (request.config.getoption(name) for name in ("xmlsift", "examples", "golden")):
        pytest.fail("the command-line tests need --xmlsift, --examples and --golden", pytrace=False)
    runner = Runner(request.config)
    yield runner
    runner.tmp.cleanup()


# ---- tests ----------------------------------------------------------------

def test_text(t):
    """The text of each example, and the layout rules around markup."""
    for name in EXAMPLES:
        t.golden_compare(name + ".txt", t.run_ok(name, what=name))
    cases = [
        # (document, expected text)
        (b"<a>one<br/>two</a>", b"one two\n"),           # empty-element tag: a blank, no break
        (b"<a>one <br/>two</a>", b"one two\n"),          # none after a blank already there
        (b"<a><br/>two</a>", b"two\n"),                  # none at the start of a line
        (b"<a>x\ty</a>", b"x\ty\n"),                     # a tab stays a tab
        (b"<a>l1\r\nl2\rl3\nl4</a>", b"l1\nl2\nl3\nl4\n"),  # every line end one break
        (b"no markup, no line end", b"no markup, no line end\n"),  # the text ends a line
        (b"<a>1 &lt; 2 &amp;&amp; 3 &gt; 2 &quot;q&quot; &apos;</a>", b"1 < 2 && 3 > 2 \"q\" '\n"),
        (b"<a>&#65;&#x42;&#233;&#x20AC;</a>", "AB\u00e9\u20ac\n".encode()),
        (b"<a><![CDATA[<b>&amp;</b>]]></a>", b"<b>&amp;</b>\n\n"),  # the section's end breaks too
        (b"<a>one\x00two</a>", b"onetwo\n"),            # a 0 byte does not end the document
    ]
    for i, (doc, expected) in enumerate(cases):
        path = t.write(f"layout{i}.xml", doc)
        t.expect_equal(t.run_ok(path, what=f"layout case {doc!r}"), expected, f"text of {doc!r}")
    # A large document comes out whole, whatever the input window.
    big = b"<?xml version='1.0'?>\n<list>\n" + b"".join(
        b"<item n='%d'>line %d caf\xc3\xa9</item>\n" % (i, i) for i in range(20000)) + b"</list>\n"
    path = t.write("big.xml", big)
    default = t.run_ok(path, what="big document")
    t.check(default.count("caf\u00e9".encode()) == 20000 and b"line 19999 " in default,
            "big document: text lost")
    for window in ("1", "7", "4096"):
        t.expect_equal(t.run_ok("--window", window, path, what=f"--window {window}"), default,
                       f"text with --window {window}")
    # Runs of text of half the output's buffer or more go out as they are: the
    # line end after the last one, the documents after it and their order are
    # the same as for text that waits in the buffer.
    runs = []
    for n in (32767, 32768, 65535, 65536, 65537, 131072, 131073):
        runs.append((t.write(f"run{n}.xml", b"x" * n), b"x" * n + b"\n"))
        runs.append((t.write(f"run{n}e.xml", b"<a>" + b"y" * (n - 2) + "\u00e9".encode() + b"</a>"),
                     b"y" * (n - 2) + "\u00e9".encode() + b"\n"))
    expected = b"".join(text for _, text in runs)
    paths = [path for path, _ in runs]
    t.expect_equal(t.run_ok(*paths, what="runs of 64 KiB"), expected, "runs of 64 KiB")
    t.expect_equal(t.run_ok("-j", "3", *paths, what="runs of 64 KiB, -j 3"), expected, "runs of 64 KiB, -j 3")
    target = os.path.join(t.tmp.name, "runs.txt")
    t.run_ok("-o", target, *paths, what="runs of 64 KiB, -o")
    t.expect_equal(read_file(target), expected, "runs of 64 KiB, -o")
    # A property line waits in the buffer; the run after it comes after it.
    for n in (65536, 70000):
        path = t.write(f"run{n}p.xml", b"<r>" + xmp_packet("><dc:title>T</dc:title>") + b"b" * n + b"</r>")
        out = t.run_ok("--xmp=properties", path, what="a property, then a run of 64 KiB")
        if b"property " in out:  # reported once the metadata library reads packets
            t.check(out.count(b"property ") == 1 and out.endswith(b"property dc:title = T\n" + b"b" * n + b"\n"),
                    f"a property, then a run of 64 KiB: {out[:80]!r}...{out[-40:]!r}")


def test_layout(t):
    """The readable layout from the command line: the default, its options, headings, usage errors."""
    readable = "--layout=readable"
    doc = t.write("page.xhtml", b'<html xmlns="http://www.w3.org/1999/xhtml"><body>\n  <p>This is <b>bold</b> '
                                b'and <i>ital</i>ic <img alt="pic"/>.</p>\n  <nav>menu</nav>\n</body></html>')
    other = t.write("other.xml", b"<doc><name>John</name><city>Paris</city></doc>")
    t.expect_equal(t.run_ok(readable, doc, what="readable"), b"This is bold and italic .\nmenu\n", "readable layout")
    t.expect_equal(t.run_ok(doc, what="lines"), b"\n  This is bold\n and ital\nic .\n\n  menu\n\n\n\n",
                   "--layout=lines")
    cases = [
        (["--attributes=alt"], b"This is bold and italic pic .\nmenu\n"),
        (["--skip=nav"], b"This is bold and italic .\n"),
        (["--only={http://www.w3.org/1999/xhtml}b,i"], b"bold\nital\n"),
    ]
    for args, expected in cases:
        t.expect_equal(t.run_ok(readable, *args, doc, what=" ".join(args)), expected, " ".join(args))
    # Several documents to one output: a heading line before each, as head writes it.
    both = t.run_ok(readable, doc, other, what="two documents")
    t.expect_equal(both, b"==> " + doc.encode() + b" <==\nThis is bold and italic .\nmenu\n==> " + other.encode() +
                   b" <==\nJohn\nParis\n", "headings")
    t.expect_equal(t.run_ok(readable, "-j", "2", doc, other, what="-j 2"), both, "headings with -j 2")
    t.expect_equal(t.run_ok(readable, "--no-heading", doc, other, what="--no-heading"),
                   b"This is bold and italic .\nmenu\nJohn\nParis\n", "--no-heading")
    t.check(b"==>" not in t.run_ok(doc, other, what="lines, two documents"), "no heading in the lines layout")
    t.check(b"==>" not in t.run_ok(readable, "--json", doc, other, what="json"), "no heading in JSON")
    # Text only in attributes: a warning names the option.
    codes = t.write("codes.xml", b'<codes><c name="France"/><c name="Peru"/></codes>')
    rc, out, err = t.run(readable, codes)
    t.check(rc == 0 and out == b"" and b"--attributes" in err, f"text only in attributes: {rc} {out!r} {err!r}")
    t.expect_equal(t.run_ok(readable, "--attributes=name", codes, what="--attributes=name"), b"France\nPeru\n",
                   "--attributes=name")
    for args, message in ((["--layout=bogus"], b"--layout takes"), ([readable, "--skip="], b"--skip needs"),
                          ([readable, "--only={x"], b"{namespace}name"),
                          (["--layout=lines", "--skip=p"], b"readable layout")):
        rc, out, err = t.run(*args, doc)
        t.check(rc == 2 and message in err, f"{args}: status {rc}, stderr {err!r}")


def test_entities(t):
    """Entities the document declares: expanded in repair mode, kept with --no-entities and in exact mode,
    warnings in text and JSON; instructions end at their "?>"."""
    doc = t.write("manual.xml", b'<!DOCTYPE d [<!ENTITY app "AisleRiot"><!ENTITY ext SYSTEM "http://x/e.xml">]>'
                                b'<d><t>&app; Manual</t><?pi a ? > b ?><p v="&app;">&ext; x</p></d>')
    readable = "--layout=readable"
    rc, out, err = t.run(readable, doc)
    t.check(rc == 0 and out == b"AisleRiot Manual\n&ext; x\n", f"expanded: {rc} {out!r}")
    t.check(err.count(b"warning") == 1 and b'"ext"' in err and b"not read" in err, f"one warning: {err!r}")
    rc, out, err = t.run(readable, "--attributes=v", doc)
    t.expect_equal(out, b"AisleRiot Manual\nAisleRiot &ext; x\n", "--attributes")
    t.expect_equal(t.run_ok(readable, "--no-entities", doc, what="--no-entities"), b"&app; Manual\n&ext; x\n",
                   "--no-entities")
    t.expect_equal(t.run_ok(readable, "--exact", doc, what="--exact"), b"Manual b ?> x\n", "--exact")
    rc, out, err = t.run(readable, "--json", doc)
    record = json.loads(out)
    t.check(rc == 0 and record["text"].startswith("AisleRiot Manual") and len(record["warnings"]) == 1,
            f"json: {out!r}")


def test_cut_short(t):
    """A document cut short gets one warning saying where, in text and JSON output, in both modes."""
    # (document, text, in the readable layout, in the lines layout, which
    # after the root tells only an open comment or value)
    cases = [(b"<doc><p>some text", b"some text", "ends with 2 elements open", None),
             (b"<doc>text<!-- c", b"text", "ends inside a comment, with 1 element open", "ends inside a comment"),
             (b"<doc>x</doc><![CDATA[y", b"y", "ends inside a CDATA section", None),
             (b"<!DOCTYPE d [<!ENTITY", b"", "ends inside its DOCTYPE", "ends inside its DOCTYPE"),
             (b"<doc>x<a href='p", b"x", "ends inside a tag, with 1 element open", "ends inside a tag")]
    for i, (doc, text, readable, lines) in enumerate(cases):
        path = t.write(f"cut{i}.xml", doc)
        for args, said in ((["--layout=readable"], readable), (["--layout=readable", "--exact"], readable),
                           (["--layout=lines"], lines)):
            rc, out, err = t.run(*args, path)
            warned = err.count(b"warning") == 1 and said.encode() in err if said else err == b""
            t.check(rc == 0 and text in out and warned, f"{args} {doc!r}: {rc} {out!r} {err!r}")
            rc, js, err = t.run(*args, "--json", path)
            obj = json.loads(js)
            t.check(rc == 0 and obj["warnings"] == (["the document " + said] if said else []) and obj["status"] == "ok",
                    f"--json {args} {doc!r}: {js!r}")


def test_charsets(t):
    """Every character set a declaration can name, into UTF-8 through iconv."""
    cases = [
        ("iso-8859-1", "latin-1", "Caf\u00e9 \u00fcber \u00ff"),
        ("ISO-8859-2", "iso8859_2", "\u0141\u00f3d\u017a \u0159"),
        ("iso-8859-3", "iso8859_3", "\u0127\u0109\u011d"),
        ("iso-8859-4", "iso8859_4", "\u0101\u0113\u012b"),
        ("iso-8859-5", "iso8859_5", "\u041f\u0440\u0438\u0432\u0435\u0442"),
        ("iso-8859-6", "iso8859_6", "\u0645\u0631\u062d\u0628\u0627"),
        ("iso-8859-7", "iso8859_7", "\u0393\u03b5\u03b9\u03ac"),
        ("iso-8859-8", "iso8859_8", "\u05e9\u05dc\u05d5\u05dd"),
        ("iso-8859-9", "iso8859_9", "\u011f\u0131\u015f"),
        ("iso-8859-11", "iso8859_11", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"),
        ("us-ascii", "ascii", "plain ASCII ~\\"),
        ("Shift_JIS", "cp932", "\u65e5\u672c \uff71\uff72 \u2460 \uff5e"),  # CP932 extras: circled 1, wave dash
        ("euc-jp", "euc_jp", "\u6771\u4eac \uff76\uff85"),
        ("iso-2022-jp", "iso2022_jp", "\u6771\u4eac\u3068abc"),
        ("gb2312", "gb18030", "\u4e2d\u6587 \u9555"),  # a GBK character beyond GB2312
        ("big5", "big5hkscs", "\u7e41\u9ad4 \u4f62"),  # an HKSCS character beyond Big5
        ("euc-kr", "cp949", "\ud55c\uad6d\uc5b4 \uac02"),  # a CP949 syllable beyond EUC-KR
        ("windows-1256", "cp1256", "\u0633\u0644\u0627\u0645 \u067e"),
    ]
    for label, codec, text in cases:
        doc = f'<?xml version="1.0" encoding="{label}"?><t>{text}</t>'.encode(codec)
        path = t.write(f"charset-{label}.xml", doc)
        out = t.run_ok(path, what=f"charset {label}")
        t.expect_equal(out, (text + "\n").encode(), f"text under {label}")
        rc, js, err = t.run("--json", path)
        t.check(json.loads(js)["charset"] == label.lower(), f"--json charset for {label}: {js!r}")
    # gb18030 is no alias of gb2312: its four-byte forms name characters a pair
    # cannot, so the whole document is converted and keeps them.
    text = "\u4e2d\u6587 \u20ac\U0001F600\U00020000"
    path = t.write("charset-gb18030.xml", f'<?xml version="1.0" encoding="gb18030"?><t>{text}</t>'.encode("gb18030"))
    t.expect_equal(t.run_ok(path, what="charset gb18030"), (text + "\n").encode(), "four-byte forms under gb18030")
    # Bytes with no character become U+FFFD, never a crash.
    bad = [
        (b'<?xml version="1.0" encoding="us-ascii"?><t>A\xe9B</t>', "A\ufffdB\n"),
        (b'<?xml version="1.0" encoding="shift_jis"?><t>A\x81\x20B</t>', "A\ufffdB\n"),
        (b'<?xml version="1.0" encoding="iso-2022-jp"?><t>A\x1b$B\x7f\x7f\x1b(BB</t>', "A\ufffdB\n"),
        (b'<?xml version="1.0" encoding="euc-kr"?><t>A\x80\x41B</t>', "A\ufffdB\n"),
        # UTF-8: a stray continuation byte. Declared, since an undeclared
        # document of bytes that are plainly not UTF-8 is read as windows-1252.
        (b'<?xml version="1.0" encoding="utf-8"?><t>A\x80B</t>', "A\ufffdB\n"),
    ]
    utf16 = lambda *units: b"\xff\xfe" + b"".join(u.to_bytes(2, "little") for u in units)
    lt, gt, slash = ord("<"), ord(">"), ord("/")
    tag = lambda: (lt, ord("t"), gt)
    end = lambda: (lt, slash, ord("t"), gt)
    bad += [
        (utf16(*tag(), 0xD834, 0xDD1E, *end()), "\U0001D11E\n"),      # a pair joined
        (utf16(*tag(), 0xD834, ord("A"), *end()), "\ufffdA\n"),        # a lone high surrogate
        (utf16(*tag(), 0xDD1E, ord("A"), *end()), "\ufffdA\n"),        # a lone low surrogate
        (utf16(*tag(), ord("A"), 0xD834, *end()), "A\ufffd\n"),        # a high one cut off by a tag
    ]
    # The filter's exact rules; repair mode, the program's default, reads some
    # of these otherwise (group read_mode).
    for i, (doc, expected) in enumerate(bad):
        path = t.write(f"bad{i}.xml", doc)
        t.expect_equal(t.run_ok("--exact", path, what=f"bad bytes {doc!r}"), expected.encode(), f"text of {doc!r}")


def test_trace(t):
    """--trace: the calls in order, with their arguments."""
    for name in ("utf8.xml", "shift_jis.xml", "utf16le-bom.xml"):
        t.golden_compare(name + ".trace", t.run_ok("--trace", name, what=f"--trace {name}"))
    out = t.run_ok("--trace", "--window", "1", "utf8.xml", what="--trace --window 1").decode()
    t.check("IoRead(size=1024)" in out, "--window 1: reads of 1024 bytes expected in the trace")


def test_json(t):
    """--json: one object per document and line, strings escaped."""
    out = t.run_ok("--json", *EXAMPLES, what="--json")
    t.golden_compare("examples.json", out)
    lines = out.decode().splitlines()
    t.expect_equal(len(lines), len(EXAMPLES), "one JSON line per document")
    for line, name in zip(lines, EXAMPLES):
        obj = json.loads(line)
        t.expect_equal(list(obj), JSON_KEYS, f"keys for {name}")
        t.expect_equal(obj["text"].encode(), t.read_golden(name + ".txt"), f"JSON text of {name}")
    doc = t.write("escapes.xml", b'<a>q"b\\s\x01\x1f/\xc3\xa9\ttab</a>')
    obj = json.loads(t.run_ok("--json", doc, what="--json escapes"))
    t.expect_equal(obj["text"], 'q"b\\s\x01\x1f/\u00e9\ttab\n', "JSON escaping")
    json_not_utf8(t)


def json_strings(t, out, what):
    """The JSON objects of out, which must be strict UTF-8."""
    try:
        text = out.decode("utf-8")
    except UnicodeDecodeError as e:
        t.failures.append(f"{what}: the JSON is not UTF-8: {e}: {out[:200]!r}")
        return []
    return [json.loads(line) for line in text.splitlines()]


def json_not_utf8(t):
    """File names and messages that are not UTF-8 come out as U+FFFD in valid JSON."""
    folder = os.path.join(t.tmp.name, "names").encode()
    os.mkdir(folder)
    names = [
        b"caf\xe9.xml",                  # a Latin-1 byte
        b"a\xc0\x80b.xml",               # an overlong form: two bad bytes
        b"s\xed\xa0\x80.xml",            # a surrogate
        b"big\xf4\x90\x80\x80.xml",       # beyond U+10FFFF
        b"cut\xe2\x82.xml",              # a sequence cut short: one U+FFFD
        b"cut4\xf0\x9f\x98.xml",          # the same, four bytes long
        b"lone\x80\xbf.xml",             # stray continuation bytes
        b"\xff\xfe.xml",
        b"ok-\xf0\x9f\x98\x80-\xc3\xa9.xml",  # well-formed: kept as it is
        b'quote"back\\\x01.xml',        # escapes next to it still work
    ]
    paths = []
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(b"<a>x</a>")
        paths.append(path)
    missing = os.path.join(folder, b"gone\xe9.xml")
    rc, out, err = t.run("--json", *paths, missing)
    t.expect_equal(rc, 1, "--json with names not UTF-8: exit status (one file missing)")
    objs = json_strings(t, out, "--json names not UTF-8")
    t.expect_equal(len(objs), len(paths) + 1, "--json names not UTF-8: one object each")
    for obj, path in zip(objs, paths + [missing]):
        t.expect_equal(obj["file"], path.decode("utf-8", "replace"), f"file name {path!r} in JSON")
    if len(objs) == len(paths) + 1:
        t.expect_equal((objs[-1]["status"], objs[-1]["error"]), ("error", "no such file"), "missing file in JSON")
        t.expect_equal(objs[0]["text"], "x\n", "text beside a name not UTF-8")
    # An error message that holds such a name: the packet file cannot be made.
    target = os.path.join(folder, b"out\xe9.json")
    os.mkdir(target + b".xmp.1.xml")
    rc, out, err = t.run("--json", "--xmp=object", "-o", target, "xmp.xml")
    t.expect_equal(rc, 1, "packet file not writable: exit status")
    with open(target, "rb") as f:
        objs = json_strings(t, f.read(), "--json error naming a path not UTF-8")
    if objs:
        t.check(objs[0]["error"].startswith("cannot write the packet to ") and
                objs[0]["error"].find("out\ufffd.json.xmp.1.xml") > 0 and objs[0]["objects"] == [],
                f"error message in JSON: {objs[0]}")


def test_xmp(t):
    """Both ways of receiving an XMP packet."""
    # As an object: the packet's bytes in a file of its own.
    with open(os.path.join(t.examples, "xmp.xml"), "rb") as f:
        source = f.read()
    start = source.index(b"<?xpacket begin")
    end = source.index(b"?>", source.index(b"<?xpacket end")) + 2
    cwd = os.path.join(t.tmp.name, "objects")
    os.mkdir(cwd)
    out = t.run_ok("--xmp=object", os.path.join(t.examples, "xmp.xml"), cwd=cwd, what="--xmp=object")
    t.expect_equal(out, t.read_golden("xmp.xml.txt"), "text in object mode")
    written = os.path.join(cwd, "xmp.xml.xmp.1.xml")
    t.check(os.path.exists(written), "--xmp=object: xmp.xml.xmp.1.xml not written")
    if os.path.exists(written):
        with open(written, "rb") as f:
            t.expect_equal(f.read(), source[start:end], "packet bytes")
    target = os.path.join(t.tmp.name, "out.txt")
    t.run_ok("--xmp=object", "-o", target, "xmp.xml", what="--xmp=object -o")
    t.check(os.path.exists(target + ".xmp.1.xml"), "--xmp=object -o: packet beside the output")
    # A device is no folder for packets: they go where standard output's would.
    devices = os.path.join(t.tmp.name, "device")
    os.mkdir(devices)
    t.run_ok("--xmp=object", "-o", "/dev/null", os.path.join(t.examples, "xmp.xml"), cwd=devices, what="-o /dev/null")
    stray = "/dev/null.xmp.1.xml"
    t.check(not os.path.exists(stray), "-o /dev/null: no packet file in /dev")
    if os.path.exists(stray):
        os.unlink(stray)
    t.expect_equal(os.listdir(devices), ["xmp.xml.xmp.1.xml"], "-o /dev/null: the packet in the current folder")
    trace = t.run_ok("--xmp=object", "--trace", os.path.join(t.examples, "xmp.xml"), cwd=cwd, what="--xmp=object --trace").decode()
    calls = [l.strip() for l in trace.splitlines()
             if re.match(r"\s+(GetObjectId|DefineObject|EndObjectDefinition|EmitObject)", l)]
    t.expect_equal(calls, ["GetObjectId() id=1", f"DefineObject(8, {start}, {end - start})",
                           "EndObjectDefinition()", "EmitObject(1, 0)"], "object calls")

    # As properties: the range opened, read and closed between Start/EndProperties.
    trace = t.run_ok("--xmp=properties", "--trace", "xmp.xml", what="--xmp=properties --trace").decode()
    t.check("openFlags=0x100" in trace, "properties mode opens with flag 0x100")
    steps = [l.strip() for l in trace.splitlines()
             if re.match(r"\s+(IoOpenRange|StartProperties|EndProperties|IoClose)", l)]
    t.expect_equal(steps, [f"IoOpenRange(kind=8, io=document, start={start}, end={end}, flags=1) = 0 range=1",
                           "StartProperties(0x80400000, 0x10000000, 0)",
                           "EndProperties(0x80400000, 0x10000000)",
                           "IoClose[range 1]() = 0"], "properties hand-off")
    reads = re.findall(r"IoRead\[range 1\]\(size=\d+\) = 0 count=(\d+)", trace)
    t.check(sum(map(int, reads)) in (0, end - start), f"range reads deliver the packet: {reads}")
    out = t.run_ok("--xmp=properties", "xmp.xml", what="--xmp=properties").decode()
    props = [tuple(l[len("property "):].split(" = ", 1)) for l in out.splitlines() if l.startswith("property ")]
    text = "".join(l + "\n" for l in out.splitlines() if not l.startswith("property "))
    t.expect_equal(text.encode(), t.read_golden("xmp.xml.txt"), "text in properties mode")
    if props:  # reported once the metadata library reads packets
        t.expect_equal(props, XMP_PROPERTIES, "printed properties")
        obj = json.loads(t.run_ok("--json", "--xmp=properties", "xmp.xml", what="--json properties"))
        t.expect_equal([(p["name"], p["value"]) for p in obj["properties"]], XMP_PROPERTIES, "JSON properties")
    # --xmp=none, as Python's xmp="none": the text alone, a mode given before undone.
    before = sorted(os.listdir(cwd))
    for args in (["--xmp=none"], ["--xmp=properties", "--xmp=none"], ["--xmp=object", "--xmp", "none"]):
        out = t.run_ok(*args, os.path.join(t.examples, "xmp.xml"), cwd=cwd, what=" ".join(args))
        t.expect_equal(out, t.read_golden("xmp.xml.txt"), " ".join(args))
    t.check(sorted(os.listdir(cwd)) == before, f"--xmp=none wrote packet files: {os.listdir(cwd)}")
    xmp_packet_names(t, source)
    xmp_property_paths(t)
    xmp_later_trailers(t, source, start, end)


def xmp_property_paths(t):
    """A nested property keeps its path, so that a value can be told from its neighbour's."""
    doc = t.write("paths.xml", b"""<doc><?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"
 xmlns:stRef="http://ns.adobe.com/xap/1.0/sType/ResourceRef#"
 xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#">
<xmpMM:InstanceID>inst-3</xmpMM:InstanceID>
<xmpMM:DerivedFrom rdf:parseType="Resource"><stRef:instanceID>inst-1</stRef:instanceID>
<stRef:documentID>doc-1</stRef:documentID></xmpMM:DerivedFrom>
<xmpMM:History><rdf:Seq><rdf:li stEvt:action="created" stEvt:instanceID="inst-1"/>
<rdf:li stEvt:action="saved" stEvt:instanceID="inst-2"/></rdf:Seq></xmpMM:History>
</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?></doc>""")
    expected = [
        ("xmpMM:InstanceID", "inst-3"),
        ("xmpMM:DerivedFrom/stRef:instanceID", "inst-1"),
        ("xmpMM:DerivedFrom/stRef:documentID", "doc-1"),
        ("xmpMM:History[1]/stEvt:action", "created"),
        ("xmpMM:History[1]/stEvt:instanceID", "inst-1"),
        ("xmpMM:History[2]/stEvt:action", "saved"),
        ("xmpMM:History[2]/stEvt:instanceID", "inst-2"),
    ]
    out = t.run_ok("--xmp=properties", doc, what="--xmp=properties paths").decode()
    props = [tuple(l[len("property "):].split(" = ", 1)) for l in out.splitlines() if l.startswith("property ")]
    t.expect_equal(sorted(props), sorted(expected), "property paths in text")
    obj = json.loads(t.run_ok("--json", "--xmp=properties", doc, what="--json property paths"))
    t.expect_equal(sorted((p["name"], p["value"]) for p in obj["properties"]), sorted(expected), "property paths in JSON")


def xmp_later_trailers(t, source, start, end):
    """The filter hands a packet over again at every later trailer; the host refuses the
    range that starts where one it opened started, so the properties come once."""
    trailer = b"<?xpacket end='w'?>"
    at = source.rindex(b"</")
    doc = os.path.join(t.tmp.name, "later-trailers.xml")
    with open(doc, "wb") as f:
        f.write(source[:at] + trailer + b"\n" + source[at:])
    trace = t.run_ok("--xmp=properties", "--trace", doc, what="--xmp=properties, a second trailer").decode()
    opens = [l.strip() for l in trace.splitlines() if re.match(r"\s+IoOpenRange", l)]
    t.expect_equal([re.sub(r"end=\d+", "end=E", l) for l in opens],
                   [f"IoOpenRange(kind=8, io=document, start={start}, end=E, flags=1) = 0 range=1",
                    f"IoOpenRange(kind=8, io=document, start={start}, end=E, flags=1) = 1 range=0"],
                   "the second range from the same start is refused")
    out = t.run_ok("--xmp=properties", doc, what="--xmp=properties, a second trailer").decode()
    props = [tuple(l[len("property "):].split(" = ", 1)) for l in out.splitlines() if l.startswith("property ")]
    if props:
        t.expect_equal(props, XMP_PROPERTIES, "properties reported once")
    # One header and many trailers: each trailer costs the host one refusal.
    with open(doc, "wb") as f:
        f.write(source[:at] + (trailer + b"\n") * 50000 + source[at:])
    out = t.run_ok("--xmp=properties", doc, what="--xmp=properties, 50000 trailers").decode()
    props = [l for l in out.splitlines() if l.startswith("property ")]
    t.check(len(props) in (0, len(XMP_PROPERTIES)), f"50000 trailers: properties once, not {len(props)}")


def xmp_packet_names(t, source):
    """Inputs that share a name each keep their own packet files, named in --json."""
    other = source.replace(b"Quarterly figures", b"Other figures")
    packet = lambda doc: doc[doc.index(b"<?xpacket begin"):doc.index(b"?>", doc.index(b"<?xpacket end")) + 2]
    root = os.path.join(t.tmp.name, "same-names")
    for sub, data in (("a", source), ("b", other)):
        os.makedirs(os.path.join(root, sub))
        with open(os.path.join(root, sub, "x.xml"), "wb") as f:
            f.write(data)
    a, b = os.path.join(root, "a", "x.xml"), os.path.join(root, "b", "x.xml")
    runs = [
        # (arguments, the inputs in order, the packet files expected in the folder)
        (["--xmp=object", "--json", a, b], [source, other], ["x.xml.xmp.1.xml", "x.xml.2.xmp.1.xml"]),
        (["--xmp=object", "--json", a, a], [source, source], ["x.xml.xmp.1.xml", "x.xml.2.xmp.1.xml"]),
        (["--xmp=object", "--json", "-o", "out.json", a, b, a], [source, other, source],
         ["out.json.x.xml.xmp.1.xml", "out.json.x.xml.2.xmp.1.xml", "out.json.x.xml.3.xmp.1.xml"]),
        (["--xmp=object", "--json", "-j", "4", a, b, a, b, a, b], [source, other] * 3,
         ["x.xml.xmp.1.xml"] + [f"x.xml.{n}.xmp.1.xml" for n in range(2, 7)]),
    ]
    for i, (args, inputs, expected) in enumerate(runs):
        cwd = os.path.join(root, f"run{i}")
        os.mkdir(cwd)
        out = t.run_ok(*args, cwd=cwd, what=f"packets of same-named inputs {args}")
        if "-o" in args:
            with open(os.path.join(cwd, "out.json"), "rb") as f:
                out = f.read()
        t.expect_equal(sorted(n for n in os.listdir(cwd) if ".xmp." in n), sorted(expected),
                       f"packet files of {args}")
        lines = out.decode().splitlines()
        t.expect_equal(len(lines), len(inputs), f"JSON lines of {args}")
        named = []
        for line, data, name in zip(lines, inputs, expected):
            objects = json.loads(line).get("objects")
            t.expect_equal(objects, [name], f"--json names the packet file actually written, {args}")
            if not objects:
                continue
            named += objects
            path = os.path.join(cwd, objects[0])
            if os.path.exists(path):
                with open(path, "rb") as f:
                    t.expect_equal(f.read(), packet(data), f"{objects[0]} holds its own document's packet")
        t.expect_equal(len(set(named)), len(named), f"each document its own packet file, {args}")
    # The text output names nothing, but the files are the same.
    cwd = os.path.join(root, "text")
    os.mkdir(cwd)
    t.run_ok("--xmp=object", a, b, cwd=cwd, what="--xmp=object text, same names")
    t.expect_equal(sorted(os.listdir(cwd)), ["x.xml.2.xmp.1.xml", "x.xml.xmp.1.xml"], "text mode packet files")


FEEDS = [
    # (example, the codec that gives its text, the name it declares, the name reported as decoded)
    ("encodings/feed-windows-1251.xml", "cp1251", "windows-1251", "windows-1251"),
    ("encodings/feed-koi8-r.xml", "koi8_r", "KOI8-R", "koi8-r"),
    ("encodings/windows-1252.xml", "cp1252", "windows-1252", "windows-1252"),
    ("encodings/latin1-undeclared.xml", "latin-1", None, "windows-1252"),
]
LEGACY_WARNING = "no encoding declared and the text is not UTF-8: read as windows-1252 (--encoding NAME reads it otherwise)"


def utf8_twin(data, codec):
    """The same document decoded by Python's codec and written in UTF-8, declared so."""
    text = data.decode(codec, "replace")
    return re.sub(r"""encoding=["'][^"']*["']""", 'encoding="UTF-8"', text, count=1).encode("utf-8")


def twin_text(t, data, codec, name):
    """What the program prints for the document's UTF-8 twin."""
    return t.run_ok(t.write("twin-" + os.path.basename(name), utf8_twin(data, codec)), what=f"UTF-8 twin of {name}")


def test_encodings(t):
    """Encodings the filter does not read, converted by the program; the windows-1252 rule; the reports."""
    outputs = []
    for name, codec, declared, used in FEEDS:
        with open(os.path.join(t.examples, name), "rb") as f:
            data = f.read()
        rc, out, err = t.run(name)
        warnings = [LEGACY_WARNING] if declared is None else []
        t.expect_equal((rc, err), (0, b"".join(b"xmlsift: %s: warning: %s\n" % (name.encode(), w.encode())
                                               for w in warnings)), f"{name}: status and stderr")
        outputs.append(out)
        t.expect_equal(out, twin_text(t, data, codec, name), f"{name}: text beside its UTF-8 twin")
        # Each element's text, as the codec decodes its bytes, stands on a line of its own.
        lines = out.decode("utf-8", "replace").splitlines()
        for match in re.finditer(rb"<(title|description|greeting|price|note)>([^<&]*)</\1>", data):
            text = match.group(2).decode(codec)
            t.check(text in lines, f"{name}: {text!r} not among the lines {lines}")
        obj = json.loads(t.run_ok("--json", name, what=f"--json {name}"))
        t.expect_equal(list(obj), JSON_KEYS, f"{name}: JSON keys")
        t.expect_equal((obj["encoding"], obj["warnings"], obj["text"]),
                       ({"declared": declared, "used": used}, warnings, out.decode()), f"{name}: JSON report")
        for window in ("1", "3"):
            rc, small, _ = t.run("--window", window, name)
            t.expect_equal(small, out, f"{name} with --window {window}")
        rc, piped, _ = t.run("-", stdin=data)
        t.expect_equal(piped, out, f"{name} on standard input")
    names = [feed[0] for feed in FEEDS]
    rc, together, _ = t.run("-j", "3", *names, "utf8.xml", *names)
    t.expect_equal(together, b"".join(outputs) + t.read_golden("utf8.xml.txt") + b"".join(outputs), "-j 3 over the feeds")
    trace = t.run_ok("--trace", "encodings/feed-koi8-r.xml", what="--trace feed-koi8-r.xml").decode()
    with open(os.path.join(t.examples, "encodings", "feed-koi8-r.xml"), "rb") as f:
        presented = 3 + len(f.read().decode("koi8_r").encode("utf-8"))  # the mark, then UTF-8
    t.check('# encoding: declared "KOI8-R"; the program converts from koi8-r to UTF-8' in trace and
            f"IoRead(size=2048) = 0 count={presented}\n" in trace, f"trace of a converted document: {trace[:600]!r}")
    # A file whose bytes cannot be read (reading /proc/self/mem at 0 fails): one line, and the others are done.
    rc, out, err = t.run("/proc/self/mem", "utf8.xml")
    t.expect_equal((rc, out, err), (1, t.read_golden("utf8.xml.txt"), b"xmlsift: /proc/self/mem: cannot read: "
                                    b"input/output error\n"), "a file that cannot be read")
    encoding_options(t)
    encoding_cases(t)
    encoding_seeks(t)
    encoding_packets(t)


def encoding_options(t):
    """--encoding NAME overrides the byte-order mark, the declaration and the windows-1252 rule."""
    def example(name):
        with open(os.path.join(t.examples, name), "rb") as f:
            return f.read()
    latin1 = example("encodings/latin1-undeclared.xml")
    feed = example("encodings/feed-windows-1251.xml")
    runs = [
        # (arguments, the codec of the expected text, its source bytes, declared, used, warnings)
        (["--encoding", "utf-8", "encodings/latin1-undeclared.xml"], "utf-8", latin1, None, "utf-8",
         [f"{sum(b >= 0x80 for b in latin1)} byte sequences with no character in utf-8 replaced by U+FFFD"]),
        (["--encoding", "ISO-8859-1", "encodings/latin1-undeclared.xml"], "latin-1", latin1, None, "iso-8859-1", []),
        (["--encoding", "koi8-r", "encodings/feed-windows-1251.xml"], "koi8_r", feed, "windows-1251", "koi8-r", []),
    ]
    for args, codec, data, declared, used, warnings in runs:
        rc, out, err = t.run(*args)
        t.expect_equal((rc, err.decode().splitlines()), (0, [f"xmlsift: {args[-1]}: warning: {w}" for w in warnings]),
                       f"{args}: status and stderr")
        t.expect_equal(out, twin_text(t, data, codec, args[-1]), f"{args}: text")
        obj = json.loads(t.run("--json", *args)[1])
        t.expect_equal((obj["encoding"], obj["warnings"]), ({"declared": declared, "used": used}, warnings),
                       f"{args}: JSON report")
    # A byte-order mark of the named encoding is not text.
    doc = t.write("utf16-mark.xml", "\ufeff<?xml version='1.0'?><t>\u00c9t\u00e9 \u2014 \u0394</t>".encode("utf-16-le"))
    out = t.run_ok("--encoding", "utf-16le", doc, what="--encoding utf-16le")
    t.expect_equal(out, "\u00c9t\u00e9 \u2014 \u0394\n".encode(), "--encoding utf-16le over its own mark")
    rc, out, err = t.run("--encoding", "no-such-encoding", "utf8.xml")
    t.check(rc == 2 and out == b"" and re.fullmatch(rb"xmlsift: --encoding: iconv knows no encoding "
                                                    rb"'no-such-encoding'.*\nusage: .*\n", err, re.S) is not None,
            f"--encoding with an unknown name: {rc} {err!r}")


def iconv(data, encoding):
    """The text the iconv command gives for data, for encodings Python has no codec for."""
    return subprocess.run(["iconv", "-f", encoding, "-t", "UTF-8"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout.decode("utf-8")


def encoding_cases(t):
    """Declarations and undeclared bytes, each with its text, what is reported and its warnings."""
    utf7 = "<?xml version='1.0' encoding='UTF-7'?><t>\u041f\u0440\u0438\u0432\u0435\u0442 + 1</t>".encode("utf-7")
    cases = [
        # (document, text, declared, used, warnings)
        (b'<?xml version="1.0" encoding="x-no-such"?><t>caf\xc3\xa9</t>', "caf\u00e9\n", "x-no-such", "utf-8",
         ['the declared encoding "x-no-such" is not known: read as UTF-8']),
        (b'<?xml version="1.0" encoding="UTF-16"?><t>caf\xc3\xa9</t>', "caf\u00e9\n", "UTF-16", "utf-8",
         ['the declared encoding "UTF-16" does not write its declaration in single bytes, as this document does: '
          "read as UTF-8"]),
        (b'<?xml version="1.0" encoding="windows-1252"?><t>A\x81B\x8dC\x80</t>', "A\ufffdB\ufffdC\u20ac\n",
         "windows-1252", "windows-1252", ["2 byte sequences with no character in windows-1252 replaced by U+FFFD"]),
        # A double-byte character cut off by the end of the document.
        (b'<?xml version="1.0" encoding="EUC-TW"?><t>\xc4\xa1</t>\xa4', iconv(b"\xc4\xa1", "EUC-TW") + "\n\ufffd\n",
         "EUC-TW", "euc-tw",
         ["1 byte sequence with no character in euc-tw replaced by U+FFFD"]),
        # An encoding with shift states.
        (utf7, "\u041f\u0440\u0438\u0432\u0435\u0442 + 1\n", "UTF-7", "utf-7", []),
        # Undeclared: windows-1252 only when no multi-byte UTF-8 sequence is there.
        (b"<t>\x93quoted\x94 \x80 caf\xe9</t>", "\u201cquoted\u201d \u20ac caf\u00e9\n", None, "windows-1252",
         [LEGACY_WARNING]),
        (b'<?xml version="1.0"?><t>caf\xe9</t>', "caf\u00e9\n", None, "windows-1252", [LEGACY_WARNING]),
        (b"<t>caf\xc3\xa9 \x80</t>", "caf\u00e9 \ufffd\n", None, "utf-8", []),
        (b"<t>plain ASCII</t>", "plain ASCII\n", None, "utf-8", []),
        # UTF-32, by its mark or by its first code unit.
        ("\ufeff<?xml version='1.0' encoding='UTF-32'?><t>\u00e9t\u00e9 ok</t>".encode("utf-32-le"),
         "\u00e9t\u00e9 ok\n", "UTF-32", "utf-32le", []),
        ("<?xml version='1.0' encoding='UTF-32'?><t>\u00e9t\u00e9 ok</t>".encode("utf-32-be"),
         "\u00e9t\u00e9 ok\n", "UTF-32", "utf-32be", []),
        # Cut short inside the declaration: no text, and not a failure.
        (b'<?xml version="1.0" enc', "", None, None, ["the document ends inside its XML declaration: it has no text"]),
    ]
    for i, (doc, text, declared, used, warnings) in enumerate(cases):
        path = t.write(f"encoding-case{i}.xml", doc)
        rc, out, err = t.run(path)
        t.expect_equal((rc, out.decode("utf-8", "replace"), err.decode().splitlines()),
                       (0, text, [f"xmlsift: {path}: warning: {w}" for w in warnings]), f"document {doc!r}")
        rc, js, err = t.run("--json", path)
        obj = json.loads(js)
        # The text output ends with a line end; JSON gives the text as it is.
        ends = obj["text"] + ("\n" if obj["text"] and not obj["text"].endswith("\n") else "")
        t.expect_equal((rc, err, list(obj), ends, obj["encoding"], obj["warnings"], obj["status"]),
                       (0, b"", JSON_KEYS, text, {"declared": declared, "used": used}, warnings, "ok"),
                       f"--json of {doc!r}")


def encoding_seeks(t):
    """The filter looks far ahead and seeks back: a converted document reads as its UTF-8 twin."""
    body = ("<a>\u0434\u043e<?xpacket begin=\"" + "\u0439" * 1500000 + "\" id=x?>\u043f\u043e\u0441\u043b\u0435\n" +
            "\u0436" * 1500000 + "<?xpacket begin= " + "\u0446" * 600000 + "?>\u043a\u043e\u043d\u0435\u0446</a>\n")
    for codec, declared in (("cp1251", "windows-1251"), ("utf-7", "UTF-7")):
        data = f'<?xml version="1.0" encoding="{declared}"?>\n'.encode() + body.encode(codec)
        expected = twin_text(t, data, codec, f"seeks-{codec}.xml")
        path = t.write(f"seeks-{codec}.xml", data)
        for window in ([], ["--window", "1"]):
            out = t.run_ok(*window, path, what=f"far seeks in {declared} {window}")
            t.check(out == expected, f"far seeks in {declared} {window}: the text differs from the UTF-8 twin's")
    # Two- and four-byte EUC-TW characters (a name the filter does not read in
    # either mode, so the program converts it) slid across the program's
    # 64 KiB conversion steps and the filter's window, with look-ahead (a
    # reference, a CDATA section) at every place. The iconv command is the oracle.
    unit = "\u4e42\u5140&amp;\u4e1f<![CDATA[\u4e0f]]>x"
    encoded = subprocess.run(["iconv", "-f", "UTF-8", "-t", "EUC-TW"], input=(unit * 12000).encode(),
                             stdout=subprocess.PIPE, check=True).stdout
    for shift in range(4):
        data = b'<?xml version="1.0" encoding="EUC-TW"?><a>' + b"a" * shift + encoded + b"</a>\n"
        t.check(len(data) > 3 * 65536 and b"\x8e\xa2\xa1\xa1" in data, "EUC-TW document: four-byte forms over 64 KiB")
        twin = '<?xml version="1.0" encoding="UTF-8"?>' + iconv(data[data.index(b"?>") + 2:], "EUC-TW")
        expected = t.run_ok(t.write(f"euc-tw-twin-{shift}.xml", twin.encode()), what="EUC-TW twin")
        path = t.write(f"euc-tw-{shift}.xml", data)
        for window in ([], ["--window", "1"]):
            t.check(t.run_ok(*window, path, what=f"EUC-TW shifted by {shift} {window}") == expected,
                    f"EUC-TW shifted by {shift} {window}: the text differs from the twin's")
    # Memory stays flat: a document 40 times larger needs no more than a few MiB more.
    item = "<item><title>\u041d\u043e\u0432\u043e\u0441\u0442\u0438 \u0434\u043d\u044f</title></item>\n"
    peaks = {}
    block = (item * 1000).encode("cp1251")
    for count in (20, 800):  # thousands of items
        # Written in pieces: the peak of the child counts the test's own size at the fork.
        path = os.path.join(t.tmp.name, f"flat-{count}.xml")
        with open(path, "wb") as f:
            f.write(b'<?xml version="1.0" encoding="windows-1251"?>\n<rss>\n')
            for _ in range(count):
                f.write(block)
            f.write(b"</rss>\n")
        rc, err, peaks[count] = t.run_measured(path)
        t.expect_equal((rc, err), (0, b""), f"{count} converted items: status and stderr")
        os.remove(path)
    t.check(peaks[800] - peaks[20] < 4096,
            f"converted document: peak memory grows with the size ({peaks[20]} KiB, then {peaks[800]} KiB)")


def encoding_packets(t):
    """XMP packets of a converted document come from its own bytes, in both --xmp modes."""
    with open(os.path.join(t.examples, "xmp.xml"), "rb") as f:
        source = f.read().decode("utf-8")
    text = source.replace('encoding="UTF-8"', 'encoding="windows-1251"').replace(
        "<report>", "<report>\u041e\u0442\u0447\u0451\u0442 \u0437\u0430 \u043a\u0432\u0430\u0440\u0442\u0430\u043b")
    data = text.replace("\ufeff", "").encode("cp1251")
    twin = t.write("packets-twin.xml", utf8_twin(data, "cp1251"))
    path = t.write("packets-1251.xml", data)
    start = data.index(b"<?xpacket begin")
    end = data.index(b"?>", data.index(b"<?xpacket end")) + 2
    cwd = os.path.join(t.tmp.name, "converted-objects")
    os.mkdir(cwd)
    out = t.run_ok("--xmp=object", path, cwd=cwd, what="--xmp=object, converted")
    t.expect_equal(out, t.run_ok(twin, what="twin of the converted packet document"), "text beside the packet")
    written = os.path.join(cwd, "packets-1251.xml.xmp.1.xml")
    if os.path.exists(written):
        with open(written, "rb") as f:
            t.expect_equal(f.read(), data[start:end], "the packet file holds the document's own bytes")
    else:
        t.failures.append("--xmp=object, converted: no packet file")
    props = t.run_ok("--xmp=properties", path, what="--xmp=properties, converted")
    t.expect_equal(props, t.run_ok("--xmp=properties", twin, what="--xmp=properties, twin"),
                   "properties and text of a converted document")
    t.check(b"property dc:title = Quarterly figures\n" in props, f"converted document's properties: {props!r}")


def test_read_mode(t):
    """Repair mode unless --exact, and the trace says which."""
    for args, mode in (([], "repair"), (["--exact"], "exact")):
        trace = t.run_ok(*args, "--trace", "utf8.xml", what=f"--trace {args}").decode()
        t.expect_equal(trace.splitlines()[1:2], [f"# read mode: {mode}"], f"read mode line of {args}")
        t.expect_equal(t.run_ok(*args, "utf8.xml", what=f"{args} utf8.xml"), t.read_golden("utf8.xml.txt"),
                       f"a well-formed document under {args}")
    rc, out, err = t.run("--exact=1", "utf8.xml")
    t.expect_equal(rc, 2, "--exact takes no value")
    # Documents the two modes read otherwise: (document, text, used, warnings) in
    # repair mode, the same in exact mode.
    no_mark = "the document looks like UTF-16 without a byte-order mark, but is read as UTF-8"
    cases = [
        (b'<?xml version="1.0" encoding="shift_jis"?><t>A\x81 B</t>',
         ("A\ufffd B\n", "shift_jis", []), ("A\ufffdB\n", "shift_jis", [])),
        (b'<m><match value="[gd_resource "/>kept</m>', ("kept\n", "utf-8", []), ("", "utf-8", [])),
        (b"<t>AT&T and more</t>", ("AT&T and more\n", "utf-8", []), ("ATT and more\n", "utf-8", [])),
        (b"<t>\xf0\x9f\x98\x80 &#x1F600; &eacute;</t>", ("\U0001F600 \U0001F600 \u00e9\n", "utf-8", []),
         ("\ufffd  \n", "utf-8", [])),
        # An alias the filter reads in repair mode; in exact mode the program converts it.
        (b'<?xml version="1.0" encoding="latin1"?><t>caf\xe9</t>', ("caf\u00e9\n", "iso-8859-1", []),
         ("caf\u00e9\n", "latin1", [])),
        # UTF-16 without a byte-order mark is left to the filter.
        ("<?xml version='1.0' encoding='UTF-16'?><t>\u00e9t\u00e9</t>".encode("utf-16-le"),
         ("\u00e9t\u00e9\n", "utf-16le", []), (None, "utf-8", [no_mark])),
        # Converted to UTF-8 by the program: beyond U+FFFF, four-byte UTF-8 for the filter.
        ("\ufeff<t>\U0001D11E</t>".encode("utf-32-le"), ("\U0001D11E\n", "utf-32le", []),
         ("\ufffd\n", "utf-32le", [])),
    ]
    for i, (doc, repaired, exact) in enumerate(cases):
        path = t.write(f"modes{i}.xml", doc)
        for args, (text, used, warnings) in (([], repaired), (["--exact"], exact)):
            rc, js, err = t.run(*args, "--json", path)
            obj = json.loads(js)
            t.expect_equal((rc, obj["encoding"]["used"], obj["warnings"]), (0, used, warnings),
                           f"{args} {doc!r}: status, encoding used, warnings")
            if text is not None:
                t.expect_equal(t.run(*args, path)[1], text.encode(), f"{args} {doc!r}: text")


def test_jobs_stdin(t):
    """-j keeps input order; '-' reads standard input."""
    files = EXAMPLES * 6
    expected = b"".join(t.read_golden(n + ".txt") for n in files)
    for jobs in ("1", "3", "16"):
        t.expect_equal(t.run_ok("-j", jobs, *files, what=f"-j {jobs}"), expected, f"-j {jobs} output")
    js = t.run_ok("-j4", "--json", *EXAMPLES, what="-j4 --json")
    t.expect_equal(js, t.read_golden("examples.json"), "-j4 --json output")
    for name in EXAMPLES:
        with open(os.path.join(t.examples, name), "rb") as f:
            data = f.read()
        t.expect_equal(t.run_ok("-", stdin=data, what=f"stdin {name}"), t.read_golden(name + ".txt"),
                       f"stdin {name}")
    with open(os.path.join(t.examples, "xmp.xml"), "rb") as f:
        data = f.read()
    both = t.run_ok("utf8.xml", "-", "shift_jis.xml", stdin=data, what="file, stdin, file")
    t.expect_equal(both, t.read_golden("utf8.xml.txt") + t.read_golden("xmp.xml.txt") +
                   t.read_golden("shift_jis.xml.txt"), "stdin among files")
    # Errors keep their place among the other documents.
    rc, out, err = t.run("-j", "4", "utf8.xml", "missing-1.xml", "xmp.xml", "missing-2.xml")
    t.expect_equal(rc, 1, "-j with missing files: exit status")
    t.expect_equal(out, t.read_golden("utf8.xml.txt") + t.read_golden("xmp.xml.txt"), "-j with missing files")
    t.expect_equal(err, b"xmlsift: missing-1.xml: no such file\nxmlsift: missing-2.xml: no such file\n",
                   "-j error lines in input order")
    # Outputs kept in memory and ones past its bound (kept in a file), mixed,
    # with warnings and JSON properties among them: as one job gives them.
    big = t.write("big-for-jobs.xml", b"<a>" + b"<p>some words of text</p>\n" * 60000 + b"</a>")
    mixed = [big, "utf8.xml", big, "xmp.xml", "missing-1.xml", "utf8.xml", big]
    for args in ([], ["--json", "--xmp=properties"]):
        one = t.run(*args, *mixed)
        for jobs in ("2", "8"):
            t.expect_equal(t.run("-j", jobs, *args, *mixed), one, f"-j {jobs} {args}: kept and spilled outputs")


def test_one_document(t):
    """-j N on a single document reads it with N threads: every output byte for byte that of -j 1."""
    body = "".join(f"<page id='{i}'><title>t{i}</title><text>w\u00e9 {i} <b>b</b> &amp;\r\n<!-- c\n -->"
                   f"<![CDATA[x<y\n]]>\u65e5</text></page>\n" for i in range(60000))
    big = os.path.join(t.tmp.name, "big.xml")
    with open(big, "w", encoding="utf-8") as f:
        f.write("<?xml version='1.0'?>\n<!DOCTYPE d [<!ENTITY e 'ent'>]>\n<d>&e;\n" + body + "</d>\n")
    documents = [big] + [os.path.join(t.examples, name) for name in EXAMPLES]
    tiny = dict(os.environ, XMLSIFT_TEXT_BLOCK_BYTES="7")
    strip_time = lambda err: re.sub(rb"[0-9.]+ s, [0-9.]+ [KMGT]?B/s", b"", err)
    for document in documents:
        for args in ([], ["--layout=readable"], ["--json"], ["--xmp=properties"], ["--stats"], ["--exact"]):
            env = tiny if document != big else None
            rc, out, err = t.run(*args, document)
            for jobs in ("2", "8"):
                rc_j, out_j, err_j = t.run("-j", jobs, *args, document, env=env)
                t.expect_equal((rc_j, out_j, strip_time(err_j)), (rc, out, strip_time(err)),
                               f"-j {jobs} {args} {os.path.basename(document)}")
        for jobs in ("1", "8"):
            folder = os.path.join(t.tmp.name, f"packets-{jobs}")
            os.makedirs(folder, exist_ok=True)
            target = os.path.join(folder, "out.txt")
            t.run_ok("-j", jobs, "--xmp=object", "-o", target, document, what=f"-j {jobs} --xmp=object -o",
                     env=tiny if document != big else None)
        for name in sorted(os.listdir(os.path.join(t.tmp.name, "packets-1"))):
            with open(os.path.join(t.tmp.name, "packets-1", name), "rb") as one, \
                    open(os.path.join(t.tmp.name, "packets-8", name), "rb") as eight:
                t.expect_equal(eight.read(), one.read(), f"-j 8 --xmp=object -o: {name}")
        t.expect_equal(sorted(os.listdir(os.path.join(t.tmp.name, "packets-8"))),
                       sorted(os.listdir(os.path.join(t.tmp.name, "packets-1"))), "-j 8 --xmp=object -o: files")


def test_output(t):
    """-o to a file and to a folder; --stats."""
    target = os.path.join(t.tmp.name, "all.txt")
    t.run_ok("-o", target, "utf8.xml", "shift_jis.xml", what="-o file")
    with open(target, "rb") as f:
        t.expect_equal(f.read(), t.read_golden("utf8.xml.txt") + t.read_golden("shift_jis.xml.txt"), "-o file")
    folder = os.path.join(t.tmp.name, "folder")
    os.mkdir(folder)
    sub = os.path.join(t.tmp.name, "sub")
    os.mkdir(sub)
    with open(os.path.join(t.examples, "utf8.xml"), "rb") as f:
        with open(os.path.join(sub, "utf8.xml"), "wb") as g:
            g.write(f.read())
    for jobs in ("1", "2"):
        t.run_ok("-j", jobs, "-o", folder, "utf8.xml", "shift_jis.xml", os.path.join(sub, "utf8.xml"),
                 what="-o folder")
        # Inputs of one folder keep their plain names; one from elsewhere is
        # mirrored by its path (absolute here, so without its leading "/").
        mirrored = os.path.join(sub.lstrip("/"), "utf8.xml.txt")
        names = sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, ns in os.walk(folder) for n in ns)
        t.expect_equal(names, sorted(["shift_jis.xml.txt", mirrored, "utf8.xml.txt"]), "files in the folder")
        for name, golden in (("utf8.xml.txt", "utf8.xml"), (mirrored, "utf8.xml"),
                             ("shift_jis.xml.txt", "shift_jis.xml")):
            with open(os.path.join(folder, name), "rb") as f:
                t.expect_equal(f.read(), t.read_golden(golden + ".txt"), f"-o folder {name}")
    rc, out, err = t.run("--json", "-o", os.path.join(t.tmp.name, "new") + "/", "utf8.xml")
    t.check(rc == 0 and os.path.exists(os.path.join(t.tmp.name, "new", "utf8.xml.json")),
            f"-o DIR/ creates the folder: {rc} {err!r}")
    rc, out, err = t.run("--stats", "utf8.xml", "shift_jis.xml")
    t.expect_equal(rc, 0, "--stats exit status")
    lines = err.decode().splitlines()
    t.expect_equal(len(lines), 3, "--stats: one line per file, then the total")
    size = os.path.getsize(os.path.join(t.examples, "utf8.xml"))
    t.check(re.fullmatch(rf"xmlsift: utf8.xml: {size} bytes, \d+ characters, [0-9.]+ s, [0-9.]+ [KMGT]?B/s",
                         lines[0] if lines else "") is not None, f"--stats line: {lines}")
    total = size + os.path.getsize(os.path.join(t.examples, "shift_jis.xml"))
    t.check(re.fullmatch(rf"xmlsift: total: 2 files, {total} bytes, \d+ characters, [0-9.]+ s, [0-9.]+ [KMGT]?B/s",
                         lines[-1] if lines else "") is not None, f"--stats total line: {lines}")
    rc, out, err = t.run("--stats", "utf8.xml")
    t.expect_equal(len(err.decode().splitlines()), 1, "--stats: no total for one file")


def test_errors(t):
    """Each failure: one line naming the file, the other files still done."""
    utf8 = t.read_golden("utf8.xml.txt")
    folder = os.path.join(t.tmp.name, "a-folder")
    os.mkdir(folder)
    unclosed = t.write("unclosed.xml", b'<?xml version="1.0" ' + b" " * 1100 + b"?>\n<a>x</a>\n")
    cases = [
        # (arguments, exit status, stderr pattern, stdout)
        ([os.path.join(t.tmp.name, "missing.xml"), "utf8.xml"], 1, r"xmlsift: \S*missing.xml: no such file\n", utf8),
        ([folder, "utf8.xml"], 1, r"xmlsift: \S*a-folder: is a directory\n", utf8),
        ([unclosed, "utf8.xml"], 1, r"xmlsift: \S*unclosed.xml: the XML declaration is not closed.*\n", utf8),
        (["--filter", os.path.join(t.tmp.name, "nothing.so"), "utf8.xml"], 1,
         r"xmlsift: cannot load the filter library: .*\n", b""),
        (["--bogus", "utf8.xml"], 2, r"xmlsift: unknown option '--bogus'\nusage: xmlsift .*\n", b""),
        (["-j", "0", "utf8.xml"], 2, r"xmlsift: -j takes .*\nusage: .*\n", b""),
        (["-j"], 2, r"xmlsift: option -j needs a value\nusage: .*\n", b""),
        (["--window", "abc", "utf8.xml"], 2, r"xmlsift: --window takes .*\nusage: .*\n", b""),
        (["--xmp=both", "utf8.xml"], 2, r"xmlsift: --xmp takes .*\nusage: .*\n", b""),
        (["--trace", "--json", "utf8.xml"], 2, r"xmlsift: --trace and --json .*\nusage: .*\n", b""),
        (["--json=1", "utf8.xml"], 2, r"xmlsift: option --json takes no value\nusage: .*\n", b""),
        (["-o", os.path.join(folder, "no", "such", "out.txt"), "utf8.xml"], 1, r"xmlsift: cannot write .*\n", b""),
    ]
    if os.geteuid() != 0:
        locked = t.write("locked.xml", b"<a>x</a>")
        os.chmod(locked, 0)
        cases.append(([locked, "utf8.xml"], 1, r"xmlsift: \S*locked.xml: cannot open: permission denied\n", utf8))
    for args, status, pattern, stdout in cases:
        rc, out, err = t.run(*args)
        t.expect_equal(rc, status, f"exit status of {args}")
        t.check(re.fullmatch(pattern.encode(), err, re.S) is not None, f"stderr of {args}: {err!r}")
        t.expect_equal(out, stdout, f"stdout of {args}")
    # No file and standard input a terminal: nothing to read, a usage error.
    # (Not a terminal: standard input is read, see group_hostile.)
    master, slave = pty.openpty()
    try:
        rc, out, err = t.run(stdin_file=slave)
    finally:
        os.close(slave)
        os.close(master)
    t.expect_equal(rc, 2, "exit status of [] on a terminal")
    t.check(re.fullmatch(rb"xmlsift: no input file\nusage: .*\n", err, re.S) is not None, f"stderr of []: {err!r}")
    t.expect_equal(out, b"", "stdout of []")
    # Standard input can be read once: naming it twice is a usage error, not an empty document.
    for args in (["-", "-"], ["-", "utf8.xml", "-"], ["utf8.xml", "--", "-", "-"]):
        rc, out, err = t.run(*args, stdin=b"<a>x</a>")
        t.expect_equal((rc, out), (2, b""), f"{args}: exit status and output")
        t.check(re.fullmatch(rb"xmlsift: standard input \('-'\) can be given only once\nusage: .*\n", err, re.S)
                is not None, f"{args}: stderr {err!r}")
    rc, out, err = t.run("--json", unclosed)
    obj = json.loads(out)
    t.check(rc == 1 and obj["status"] == "error" and "not closed" in obj["error"] and obj["text"] == "",
            f"--json error object: {out!r}")
    # Documents that are odd but readable: whatever text there is, exit 0;
    # one cut short says how, as far as the lines layout knows (random bytes
    # with a warning that they are no text).
    import random
    rng = random.Random(5)
    garbage = bytes(rng.randrange(256) for _ in range(20000))
    odd = [("empty.xml", b"", b"", b""),
           ("truncated.xml", b'<?xml version="1.0"?>\n<a>hello <b>wor', b"\nhello wor\n", b""),
           ("open-tag.xml", b"<a>text<b attr='x", b"text\n", b"ends inside a tag"),
           ("garbage.bin", garbage, None, None), ("one-byte.xml", b"x", b"x\n", b"")]
    for name, data, expected, said in odd:
        path = t.write(name, data)
        rc, out, err = t.run(path)
        t.check(rc == 0, f"{name}: status {rc}")
        if name == "garbage.bin":
            t.check(b": warning: not XML (it has a NUL byte at offset " in err, f"{name}: stderr {err!r}")
        elif said is not None:
            t.check(err == b"" if not said else err.count(b"warning") == 1 and said in err, f"{name}: stderr {err!r}")
        if expected is not None:
            t.expect_equal(out, expected, f"text of {name}")
        try:
            out.decode("utf-8")
        except UnicodeDecodeError as e:
            t.failures.append(f"{name}: output is not UTF-8: {e}")
    for args in (["--help"], ["-h"]):
        rc, out, err = t.run(*args)
        t.check(rc == 0 and out.startswith(b"usage: xmlsift") and b"--xmp=properties" in out, f"{args}")
    rc, out, err = t.run("--version")
    t.check(rc == 0 and re.fullmatch(rb"xmlsift \d+\.\d+\.\d+\n", out) is not None, f"--version: {out!r}")


def test_options(t):
    """The ways of writing an option: each spelling its own result, each mistake its own line."""
    utf8 = t.read_golden("utf8.xml.txt")
    shift_jis = t.read_golden("shift_jis.xml.txt")
    # A value joined by '=' (long) or written on (short) is the value written apart.
    spellings = [
        (["--output=OUT"], ["--output", "OUT"], ["-oOUT"], ["-o", "OUT"]),
        (["--jobs=2"], ["--jobs", "2"], ["-j2"], ["-j", "2"]),
        (["--window=4"], ["--window", "4"]),
        (["--xmp=properties"], ["--xmp", "properties"]),
    ]
    for forms in spellings:
        results = []
        for number, form in enumerate(forms):
            target = os.path.join(t.tmp.name, f"spelling-{number}.txt")
            args = [target if a == "OUT" else a.replace("OUT", target) for a in form]
            rc, out, err = t.run(*args, "utf8.xml", "shift_jis.xml")
            if os.path.exists(target):
                with open(target, "rb") as f:
                    out = f.read()
                os.remove(target)
            results.append((rc, out, err))
        t.check(results[0][0] == 0 and all(r == results[0] for r in results),
                f"{forms}: the same status and output: {results}")
    t.expect_equal(results[0][1], utf8 + shift_jis, "--xmp=properties text")
    # Options and files in any order; after '--' every argument is a file.
    rc, out, err = t.run("utf8.xml", "--json")
    t.check(rc == 0 and json.loads(out)["file"] == "utf8.xml", f"an option after the file: {rc} {out!r}")
    dashed = os.path.join(t.tmp.name, "-r.xml")
    with open(dashed, "wb") as f:
        f.write(b"<a>dashed</a>")
    rc, out, err = t.run("--", "-r.xml", cwd=t.tmp.name)
    t.expect_equal((rc, out, err), (0, b"dashed\n", b""), "a file named like an option after '--'")
    rc, out, err = t.run("--", "--help")
    t.check(rc == 1 and b"--help: no such file" in err, f"'--help' after '--' is a file: {rc} {err!r}")
    # A value may begin with '-': the next argument is taken whatever it is.
    rc, out, err = t.run("--window", "--json", "utf8.xml")
    t.check(rc == 2 and b"--window takes a size in KiB from 1 to 1048576, not '--json'" in err, f"{err!r}")
    # The first mistake ends the run, in the order written.
    rc, out, err = t.run("--help", "--bogus")
    t.check(rc == 0 and out.startswith(b"usage: xmlsift"), f"--help before a mistake: {rc}")
    # Short options are not bundled, and a flag takes no value written on.
    cases = [([arg, "utf8.xml"], f"option {arg[:2]} takes no value") for arg in ("-rj2", "-hx")]
    cases += [([arg, "utf8.xml"], f"option {arg.split('=')[0]} takes no value") for arg in ("--help=x", "--no-heading=1")]
    # Names are written out: no abbreviations.
    cases += [([arg, "utf8.xml"], f"unknown option '{arg}'")
              for arg in ("--jso", "--js=1", "--e", "--outpu", "-x", "-xyz", "---json", "--=x", "-:")]
    cases += [
        (["--output"], "option --output needs a value"),
        (["utf8.xml", "-o"], "option -o needs a value"),
        (["--layout"], "option --layout needs a value"),
        (["--output=", "utf8.xml"], "--output needs a path"),
        (["-o", "", "utf8.xml"], "-o needs a path"),
        (["--jobs", "x", "utf8.xml"], "--jobs takes a number of documents from 1 to 1024, not 'x'"),
        (["--spool-limit=0", "utf8.xml"], "--spool-limit takes a size in MiB from 1 on, not '0'"),
        (["--layout=columns", "utf8.xml"], "--layout takes 'readable' or 'lines', not 'columns'"),
        (["--skip=", "utf8.xml"], "--skip needs a list of names"),
        (["--include", "", "utf8.xml"], "--include needs a pattern"),
        (["--encoding", "no-such-code", "utf8.xml"],
         "--encoding: iconv knows no encoding 'no-such-code' (iconv -l lists them)"),
        (["--layout=lines", "--only=p", "utf8.xml"],
         "--attributes, --skip and --only work in the readable layout, not with --layout=lines"),
        (["--bogus", "--help"], "unknown option '--bogus'"),
    ]
    for args, message in cases:
        rc, out, err = t.run(*args)
        t.expect_equal((rc, out, err), (2, b"", f"xmlsift: {message}\n".encode() + USAGE_LINE), f"{args}")


USAGE_LINE = b"usage: xmlsift [OPTIONS] FILE...   (xmlsift --help for the options)\n"


def test_limits(t):
    """Many inputs within a small open-file limit; memory that does not grow per packet."""
    folder = os.path.join(t.tmp.name, "many")
    os.mkdir(folder)
    names = [f"d{i}.xml" for i in range(1, 1101)]
    for i, name in enumerate(names, 1):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"<a>doc %d</a>\n" % i)
    expected = b"".join(b"doc %d\n\n" % i for i in range(1, 1101))
    for args in ([], ["-j", "4"], ["-j", "64"], ["--json", "-j", "4"]):
        rc, out, err = t.run(*args, *names, cwd=folder, open_files=256)
        t.expect_equal((rc, err), (0, b""), f"1100 files {args} under 256 open files: status, stderr")
        if "--json" in args:
            texts = [json.loads(l)["text"].encode() for l in out.decode().splitlines()]
            t.expect_equal(b"".join(texts), expected, f"1100 files {args}: text")
        else:
            t.expect_equal(out, expected, f"1100 files {args}: output in input order")
    # A slow first document: the workers must not run ahead over all the
    # others, each holding a spooled output open until the first is written.
    slow = os.path.join(folder, "a-slow.xml")
    with open(slow, "wb") as f:
        f.write(b"<a>")
        for _ in range(2000):
            f.write(b"<p>a line of words to filter, over and over</p>\n" * 200)
        f.write(b"</a>")
    rc, plain, err = t.run("a-slow.xml", *names, cwd=folder)
    t.expect_equal((rc, err), (0, b""), "slow first document, one at a time")
    rc, out, err = t.run("-j", "4", "a-slow.xml", *names, cwd=folder, open_files=256)
    t.expect_equal((rc, err[:300]), (0, b""), "slow first document -j 4 under 256 open files: status, stderr")
    t.check(out == plain, "slow first document -j 4: output differs from the one at a time")
    os.remove(slow)
    for jobs in ("1", "4"):
        out_dir = os.path.join(t.tmp.name, f"many-out-{jobs}") + "/"
        rc, out, err = t.run("-j", jobs, "-o", out_dir, *names, cwd=folder, open_files=256)
        t.expect_equal((rc, err), (0, b""), f"1100 files -j {jobs} -o DIR/ under 256 open files: status, stderr")
        written = sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else []
        t.expect_equal(written, sorted(n + ".txt" for n in names), f"-j {jobs} -o DIR/: one file per input")
        wrong = []
        for i, name in enumerate(names, 1):
            path = os.path.join(out_dir, name + ".txt")
            if os.path.exists(path):
                with open(path, "rb") as f:
                    if f.read() != b"doc %d\n\n" % i:
                        wrong.append(name)
        t.expect_equal(wrong, [], f"-j {jobs} -o DIR/: files with the wrong text")

    # Text mode keeps nothing per packet: 30000 packets need no more memory than one.
    # The packets go beside an output file with a long path (over 1000 bytes),
    # so that keeping each packet's path would add some 30 MB.
    packet = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"/>'
              b'<?xpacket end="w"?>')
    counts = (1, 30000)
    docs = {}
    for count in counts:
        docs[count] = os.path.join(t.tmp.name, f"packets{count}.xml")
        with open(docs[count], "wb") as f:
            f.write(b"<doc>")
            for _ in range(count):
                f.write(packet)
            f.write(b"</doc>")
    peaks = {}
    for count in counts:
        deep = os.path.join(t.tmp.name, f"packets-{count}", *[c * 250 for c in "wxyz"])
        os.makedirs(deep)
        rc, err, peaks[count] = t.run_measured("--xmp=object", "-o", os.path.join(deep, "out.txt"), docs[count])
        t.expect_equal((rc, err), (0, b""), f"{count} packets: status and stderr")
        t.expect_equal(len(os.listdir(deep)), count + 1, f"{count} packets: packet files written")
        shutil.rmtree(os.path.join(t.tmp.name, f"packets-{count}"))
    # The peak of the child counts the test's own size at the fork: compare the two.
    t.check(peaks[30000] - peaks[1] < 4096,
            f"--xmp=object text: peak memory grows with the packets ({peaks[1]} KiB for one, "
            f"{peaks[30000]} KiB for 30000)")


XMP_NS = ('xmlns:x="adobe:ns:meta/" xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" '
          'xmlns:dc="http://purl.org/dc/elements/1.1/"')


def xmp_packet(description):
    """A packet whose rdf:Description has the given attributes and content (from after its name)."""
    return (('<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta %s><rdf:RDF>'
             '<rdf:Description rdf:about=""%s</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')
            % (XMP_NS, description)).encode()


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def test_descriptors(t):
    """Closed standard descriptors are never taken over by the program's own files."""
    utf8 = t.read_golden("utf8.xml.txt")
    with open(os.path.join(t.examples, "utf8.xml"), "rb") as doc:
        # Standard output closed, input from standard input: an error, not a
        # spool that becomes descriptor 1 and is written into while read.
        rc, out, err = t.run_shell('exec "$X" - >&-', stdin_file=doc)
    t.expect_equal(rc, 1, "stdout closed, stdin read: exit status")
    t.check(b"(standard input): cannot write the output: Bad file descriptor\n" in err,
            f"stdout closed, stdin read: stderr {err!r}")
    rc, out, err = t.run_shell('exec "$X" -j 2 utf8.xml xmp.xml >&-')
    t.expect_equal(rc, 1, "-j 2 with stdout closed: output lost, so exit status 1")
    t.expect_equal(err.count(b"cannot write the output"), 2, f"-j 2 with stdout closed: one error each: {err!r}")
    # Standard error closed: -o FILE must not become descriptor 2 and collect the messages.
    target = os.path.join(t.tmp.name, "stderr-closed.txt")
    rc, out, err = t.run_shell('exec "$X" -o "$1" utf8.xml missing.xml 2>&-', target)
    t.expect_equal(rc, 1, "stderr closed: exit status (a file missing)")
    t.expect_equal(read_file(target), utf8, "stderr closed: -o FILE holds the text alone")
    # Standard input closed: reading it is an error, not an empty document.
    for script in ('exec "$X" - <&-', 'exec "$X" <&-', 'exec "$X" --json - <&-'):
        rc, out, err = t.run_shell(script)
        t.expect_equal(rc, 1, f"{script}: exit status")
        t.check(b"standard input is closed" in (out if "json" in script else err), f"{script}: {out!r} {err!r}")


def test_overwrite(t):
    """No output is written over an input."""
    with open(os.path.join(t.examples, "xmp.xml"), "rb") as f:
        source = f.read()
    folder = os.path.join(t.tmp.name, "overwrite")
    os.mkdir(folder)
    doc = os.path.join(folder, "doc.xml")
    for args in (["-o", "doc.xml", "doc.xml"], ["--json", "-o", "doc.xml", "utf8.xml", "doc.xml"],
                 ["--trace", "-o", "./doc.xml", "doc.xml"], ["-o", "out/", "a", "out/a.txt"]):
        os.makedirs(os.path.join(folder, "out"), exist_ok=True)
        for path in (doc, os.path.join(folder, "a"), os.path.join(folder, "out", "a.txt")):
            with open(path, "wb") as f:
                f.write(source)
        shutil.copy(os.path.join(t.examples, "utf8.xml"), folder)
        rc, out, err = t.run(*args, cwd=folder)
        t.expect_equal(rc, 2, f"{args}: an output that is an input is a usage error")
        t.check(b"is one of the input files" in err, f"{args}: stderr {err!r}")
        t.expect_equal(read_file(os.path.join(folder, args[-1])), source, f"{args}: the input is untouched")
    rc, out, err = t.run_shell('exec "$X" doc.xml >> doc.xml', cwd=folder)
    t.expect_equal((rc, read_file(doc)), (2, source), "standard output appended to the input")
    # A packet file that would be an input: the packet goes to another name, with a warning.
    for name in ("a", "a.xmp.1.xml"):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(source)
    rc, out, err = t.run("--xmp=object", "a", "a.xmp.1.xml", cwd=folder)
    t.expect_equal((rc, err), (0, b"xmlsift: a: warning: the packet file a.xmp.1.xml is an input: "
                                  b"the packet was written to a.xmp.1.2.xml\n"), "packet file named as an input")
    t.expect_equal(read_file(os.path.join(folder, "a.xmp.1.xml")), source, "the second input is untouched")
    packet = source[source.index(b"<?xpacket begin"):source.index(b"?>", source.index(b"<?xpacket end")) + 2]
    t.expect_equal(read_file(os.path.join(folder, "a.xmp.1.2.xml")), packet, "the packet under its other name")
    t.expect_equal(read_file(os.path.join(folder, "a.xmp.1.xml.xmp.1.xml")), packet, "the second input's packet")
    rc, out, err = t.run("--json", "--xmp=object", "a", "a.xmp.1.xml", cwd=folder)
    first = json.loads(out.decode().splitlines()[0])
    t.expect_equal(list(first), ["file", "charset", "encoding", "text", "properties", "objects", "warnings", "status"],
                   "--json keys with a warning")
    t.expect_equal((first["objects"], first["warnings"], err), (
        ["a.xmp.1.2.xml"], ["the packet file a.xmp.1.xml is an input: the packet was written to a.xmp.1.2.xml"],
        b""), "--json: the packet file and the warning")
    # -o through a symbolic link: the file it names gets the output, the link stays.
    with open(os.path.join(folder, "target.txt"), "wb") as f:
        f.write(b"old")
    os.symlink("target.txt", os.path.join(folder, "link.txt"))
    t.run_ok("-o", "link.txt", os.path.join(t.examples, "utf8.xml"), cwd=folder, what="-o through a link")
    t.check(os.path.islink(os.path.join(folder, "link.txt")), "-o through a link: the link stays")
    t.expect_equal(read_file(os.path.join(folder, "target.txt")), t.read_golden("utf8.xml.txt"), "-o through a link")


def test_full_disk(t):
    """On a full file system no partial output stays under its final name."""
    with t.small_file_system("256k") as small:
        if small is None:
            return t.skip("full file system", "cannot mount a tmpfs here (needs root and mount)")
        big_packet = xmp_packet("><dc:format>" + "p" * 300000 + "</dc:format>")
        doc = t.write("big-for-full.xml", b"<a>" + big_packet + b"<p>some words of text</p>\n" * 30000 + b"</a>")
        for args in (["-o", os.path.join(small, "out.txt")], ["-o", small + "/"],
                     ["--json", "-j", "2", "-o", os.path.join(small, "out.json")],
                     ["--xmp=object", "-o", os.path.join(small, "out.txt")]):
            rc, out, err = t.run(*args, doc, doc)
            t.expect_equal(rc, 1, f"full disk {args}: exit status")
            t.check(b"no space left on device" in err.lower(), f"full disk {args}: stderr {err!r}")
            t.expect_equal(os.listdir(small), [], f"full disk {args}: nothing left behind")
        # -j keeps each document's output in memory while it is small (the
        # 1 MiB of one), else in the temporary folder: a kept output that
        # could not be written whole is not copied out.
        env = dict(os.environ, TMPDIR=small)
        doc = t.write("bigger-for-full.xml", b"<a>" + b"<p>some words of text</p>\n" * 70000 + b"</a>")
        rc, out, err = t.run("--json", "-j", "2", doc, doc, doc, env=env)
        t.expect_equal(rc, 1, "full spool: exit status")
        objs = json_strings(t, out, "full spool")
        t.expect_equal([(o["status"], o["text"]) for o in objs], [("error", "")] * 3, "full spool: one whole line each")
        rc, out, err = t.run("-j", "2", doc, doc, env=env)
        t.expect_equal((rc, out), (1, b""), "full spool, text: no partial text")
        rc, out, err = t.run("--json", "-j", "2", "utf8.xml", "xmp.xml", env=env)
        t.expect_equal((rc, [o["status"] for o in json_strings(t, out, "small spools")]), (0, ["ok", "ok"]),
                       "small spools fit")


def test_escapes(t):
    """Property lines, messages and text on a terminal carry no control characters."""
    value = "a&#13;b&#10;c\\d\u0085\u202e\u2066 e&#9;f"
    doc = t.write("controls.xml", b"<a>" + xmp_packet("><dc:format>" + value + "</dc:format>") + b"</a>")
    out = t.run_ok("--xmp=properties", doc, what="properties with controls")
    lines = [l for l in out.split(b"\n") if l.startswith(b"property")]
    t.expect_equal(lines, [b"property dc:format = a\\rb\\nc\\\\d\\u0085\\u202e\\u2066 e\\tf"],
                   "property line escaping")
    # A file name with controls in a message.
    rc, out, err = t.run(os.path.join(t.tmp.name, "a\rb\n\x1b[31m\x7f\u0085.xml"))
    t.expect_equal(err, ("xmlsift: " + t.tmp.name + "/a\\rb\\n\\x1b[31m\\x7f\\u0085.xml: no such file\n").encode(),
                   "file name escaped in the message")
    # Text to a terminal: no control reaches it; to a pipe the text is as decoded.
    text = t.write("terminal.xml", "<a>x\x1b]0;title\x07y\x01z\u009bw\tv</a>".encode())
    t.expect_equal(t.run_ok(text, what="controls to a pipe"), "x\x1b]0;title\x07y\x01z\u009bw\tv\n".encode(),
                   "controls to a pipe")
    master, slave = pty.openpty()
    tty.setraw(slave)
    proc = subprocess.Popen([t.exe, "--layout=lines", text], stdout=slave, stderr=subprocess.PIPE, cwd=t.tmp.name)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    proc.wait(timeout=30)
    os.close(master)
    t.expect_equal(shown, "x\ufffd]0;title\ufffdy\ufffdz\ufffdw\tv\n".encode(), "controls to a terminal")


def test_unseekable(t):
    """FIFOs, /dev/stdin, process substitution and endless standard input."""
    utf8 = t.read_golden("utf8.xml.txt")
    with open(os.path.join(t.examples, "utf8.xml"), "rb") as f:
        data = f.read()
    fifo = os.path.join(t.tmp.name, "fifo")
    os.mkfifo(fifo)

    def feed():
        time.sleep(0.2)  # the program waits for its writer, as cat does
        with open(fifo, "wb") as w:
            w.write(data)
    writer = threading.Thread(target=feed)
    writer.start()
    out = t.run_ok(fifo, what="a FIFO")
    writer.join()
    t.expect_equal(out, utf8, "text of a FIFO")
    t.expect_equal(t.run_ok("/dev/stdin", stdin=data, what="/dev/stdin"), utf8, "/dev/stdin from a pipe")
    t.expect_equal(t.run_ok(stdin=data, what="no FILE, stdin a pipe"), utf8, "no FILE reads standard input")
    # A document the program converts, from a pipe: the same text as from its file.
    converted = os.path.join("encodings", "feed-windows-1251.xml")
    t.expect_equal(t.run_ok(stdin=read_file(os.path.join(t.examples, converted)), what="converted, from a pipe"),
                   t.run_ok(converted, what="converted, from its file"), "a converted document from a pipe")
    rc, out, err = t.run_shell('exec bash -c \'"$X" --xmp=properties <(cat xmp.xml)\'')
    t.expect_equal((rc, err), (0, b""), "process substitution: status and stderr")
    t.check(b"property dc:title = Quarterly figures\n" in out, f"process substitution: {out!r}")
    # Endless standard input: the spool stops at its limit with a clear error.
    with open("/dev/zero", "rb") as zero:
        rc, out, err = t.run("--spool-limit", "2", "-", stdin_file=zero)
    t.expect_equal(rc, 1, "endless stdin: exit status")
    t.check(re.fullmatch(rb"xmlsift: \(standard input\): warning: not XML \(it has a NUL byte at offset 0: .*\)\n"
                         rb"xmlsift: \(standard input\): the input cannot be read at will and is longer than the "
                         rb"spool for such input allows \(2 MiB in .*; --spool-limit sets it\)\n", err) is not None,
            f"endless stdin: stderr {err!r}")
    # With no --spool-limit, the stated default bound, not the temporary folder's space.
    with open("/dev/zero", "rb") as zero:
        rc, out, err = t.run("-", stdin_file=zero)
    t.check(rc == 1 and b"longer than the spool for such input allows (1024 MiB in " in err
            and err.endswith(b"; --spool-limit sets it)\n"), f"endless stdin, default bound: {rc} {err!r}")
    # Two pipes at once share the bound: the one that cannot get room says so
    # truly (it alone is shorter than the bound); one at a time both fit. The
    # writers stay open a while (long enough for a loaded machine), so that the
    # copies are surely held together.
    big = os.path.join(t.tmp.name, "big.xml")
    with open(big, "wb") as f:
        f.write(b"<doc>" + b"<p>some words of text</p>\n" * 260000 + b"</doc>")
    rc, out, err = t.run_shell('exec bash -c \'"$X" -j 2 --spool-limit 8 <(cat "$1"; sleep 2) <(cat "$1"; sleep 2)\' sh "$1"', big)
    t.check(rc == 1 and b"with the other such inputs read at the same time, is longer than the spool for such "
            b"input allows (8 MiB in " in err and b" for all at once, " in err, f"two pipes at once: {rc} {err!r}")
    rc, out, err = t.run_shell('exec bash -c \'"$X" -j 1 --spool-limit 8 <(cat "$1") <(cat "$1")\' sh "$1"', big)
    t.expect_equal((rc, err), (0, b""), "two pipes one at a time: the first gives its bytes back")


def test_turned_away(t):
    """Packets the XMP toolkit would take minutes over, or complain about, are warnings."""
    many = xmp_packet("".join(f' dc:a{i}="v"' for i in range(12000)) + ">")
    doctype = xmp_packet("><dc:format>x</dc:format>").replace(b"?><x:xmpmeta", b"?><!DOCTYPE x:xmpmeta><x:xmpmeta", 1)
    duplicate = xmp_packet("><dc:format>a</dc:format><dc:format>b</dc:format>")
    good = xmp_packet("><dc:format>kept</dc:format>")
    cases = [
        ("many.xml", many, "an XMP packet with more than 10000 elements and attributes was turned away"),
        ("doctype.xml", doctype, "an XMP packet with a document type declaration was turned away"),
        ("duplicate.xml", duplicate + duplicate, "an XMP packet that the XMP toolkit cannot read was turned away"),
    ]
    for name, packets, warning in cases:
        path = t.write(name, b"<a>" + packets + good + b"</a>")
        rc, out, err = t.run("--xmp=properties", path)
        t.expect_equal((rc, err), (0, f"xmlsift: {path}: warning: {warning}\n".encode()), f"{name}: one warning line")
        props = [l for l in out.split(b"\n") if l.startswith(b"property ")]
        t.expect_equal(props, [b"property dc:format = kept"], f"{name}: the good packet's property alone")
        rc, out, err = t.run("--json", "--xmp=properties", path)
        obj = json.loads(out)
        t.expect_equal((rc, err, list(obj), obj["warnings"], obj["status"]),
                       (0, b"", ["file", "charset", "encoding", "text", "properties", "warnings", "status"], [warning], "ok"),
                       f"{name}: --json warnings")


def test_budget(t):
    """Memory, threads and descriptors: within their limits, or failures reported, never lost output."""
    # --json --xmp=properties writes properties as they come (spooled until
    # the text before them is out): 5000 packets need no more memory than one.
    packet = xmp_packet("><dc:creator><rdf:Seq>" + "".join(f"<rdf:li>person {i}</rdf:li>" for i in range(40)) +
                        "</rdf:Seq></dc:creator>")
    peaks, paths = {}, {}
    # Both made before either is measured: the measured peak includes this
    # process's own at the fork, which must be the same for both.
    for count in (1, 5000):
        paths[count] = t.write(f"property-packets-{count}.xml", b"<doc>" + packet * count + b"</doc>")
    for count in (1, 5000):
        rc, err, peaks[count] = t.run_measured("--json", "--xmp=properties", paths[count])
    for count in (1, 5000):
        rc, out, err = t.run("--json", "--xmp=properties", paths[count])
        obj = json.loads(out)
        t.expect_equal((rc, err, obj["status"], len(obj["properties"])), (0, b"", "ok", 40 * count),
                       f"{count} packets of properties in JSON")
        del out, obj
    # Under an address-space limit, the properties are all there with "ok",
    # or the document says it failed; never fewer with "ok".
    if t.sanitized:
        t.skip("--json --xmp=properties under 28 MiB", "AddressSanitizer needs more address space")
    else:
        target = os.path.join(t.tmp.name, "properties-under-limit.json")
        rc, out, err = t.run("--json", "--xmp=properties", "-o", target, paths[5000], memory=28 << 20)
        obj = json.loads(read_file(target)) if os.path.exists(target) else {}
        t.expect_equal((rc, err, obj.get("status"), len(obj.get("properties", []))), (0, b"", "ok", 200000),
                       "--json --xmp=properties under 28 MiB of address space")
        del obj
    t.check(peaks[5000] - peaks[1] < 4096,
            f"--json --xmp=properties: peak memory grows with the properties ({peaks[1]} KiB for 40, "
            f"{peaks[5000]} KiB for 200000)")
    # Threads that cannot be made: the run goes on with those that could.
    files = EXAMPLES * 4
    expected = b"".join(t.read_golden(n + ".txt") for n in files)
    if t.sanitized:
        t.skip("-j 16 under 64 MiB of address space", "AddressSanitizer reserves more address space than that")
    else:
        rc, out, err = t.run("-j", "16", *files, memory=64 << 20)
        t.expect_equal((rc, err, out), (0, b"", expected), "-j 16 under 64 MiB of address space")
    # -j with an output folder stays within the open-file limit.
    folder = os.path.join(t.tmp.name, "budget")
    os.mkdir(folder)
    names = [f"d{i}.xml" for i in range(1, 5001)]
    for i, name in enumerate(names, 1):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"<a>doc %d</a>\n" % i)
    for args in (["-o", "out/"], ["--json", "-o", "json/"], []):
        rc, out, err = t.run("-j", "64", *args, *names, cwd=folder, open_files=64)
        t.expect_equal((rc, err[:200]), (0, b""), f"-j 64 {args} over 5000 files under 64 open files")
        if args:
            written = os.listdir(os.path.join(folder, args[-1]))
            t.expect_equal(len(written), len(names), f"-j 64 {args}: one file each")
        else:
            t.expect_equal(out, b"".join(b"doc %d\n\n" % i for i in range(1, 5001)), "-j 64 to stdout: in order")


def test_large(t):
    """A sparse file beyond 4 GiB: packets from their own place, or a warning."""
    if t.sanitized:
        return t.skip("packets in a sparse 4.3 GB file", "too slow under the sanitizers")
    near = xmp_packet("><dc:format>near</dc:format>")
    far = xmp_packet("><dc:format>far</dc:format>")
    path = os.path.join(t.tmp.name, "sparse.xml")
    far_at = (4 << 30) + (64 << 20)
    with open(path, "wb") as f:
        f.write(b"<a>&" + near)  # a stray "&": its look-ahead runs over the zeros
        f.seek(far_at)
        f.write(far + b"</a>")
    runs = {}
    for read_mode in ("--exact", "--no-progress"):  # exact mode's look-ahead reads on over the zeros
        for mode in ("object", "properties"):
            cwd = os.path.join(t.tmp.name, f"sparse-out{read_mode}-{mode}")
            os.mkdir(cwd)
            runs[read_mode, mode] = (cwd, subprocess.Popen([t.exe, read_mode, f"--xmp={mode}", path], cwd=cwd,
                                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    results = {key: (cwd,) + proc.communicate(timeout=280) + (proc.returncode,) for key, (cwd, proc) in runs.items()}
    for read_mode in ("--exact", "--no-progress"):
        cwd, out, err, rc = results[read_mode, "properties"]
        props = [l for l in out.split(b"\n") if l.startswith(b"property ")]
        t.expect_equal((rc, err, props), (0, b"", [b"property dc:format = near", b"property dc:format = far"]),
                       f"{read_mode}: properties of packets before and past 4 GiB")
        cwd, out, err, rc = results[read_mode, "object"]
        t.expect_equal((rc, err), (0, f"xmlsift: {path}: warning: an XMP packet that ends past 4 GiB cannot be "
                                      f"handed over as an object and was not written\n".encode()),
                       f"{read_mode}: object mode past 4 GiB")
        t.expect_equal(sorted(os.listdir(cwd)), ["sparse.xml.xmp.1.xml"], f"{read_mode}: the near packet alone")
        if os.path.exists(os.path.join(cwd, "sparse.xml.xmp.1.xml")):
            t.expect_equal(read_file(os.path.join(cwd, "sparse.xml.xmp.1.xml")), near,
                           f"{read_mode}: the near packet's own bytes")


def blocked_run(t, args, path, change):
    """Runs with standard output a pipe left unread until the program blocks
    in its first writes, calls change(), then reads all; returns (status, out, err)."""
    proc = subprocess.Popen([t.exe, *args, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.5)
    change()
    out, err = proc.communicate(timeout=60)
    return proc.returncode, out, err


def test_changing(t):
    """Files that shrink or grow while read; the progress bar; the example script."""
    text = b"<p>words of text to fill the pipe, line after line</p>\n" * 100000
    path = t.write("shrinking.xml", b"<a>" + text + b"</a>")
    cut = 2 << 20
    rc, out, err = blocked_run(t, ["--stats"], path, lambda: os.truncate(path, cut))
    t.check(rc == 0 and re.search(rb": %d bytes," % cut, err) is not None,
            f"--stats of a file cut short while read: {rc} {err!r}")
    path = t.write("growing.xml", b"<a>" + text)

    def append():
        with open(path, "ab") as f:
            f.write(xmp_packet("><dc:format>appended</dc:format>") + b"</a>")
    rc, out, err = blocked_run(t, ["--xmp=properties"], path, append)
    t.check(rc == 0 and b"\nproperty dc:format = appended\n" in out, f"a packet appended while read: {rc} {err!r}")
    # Ended by a signal half-way: no partial output under its name, no temporary file.
    folder = os.path.join(t.tmp.name, "signalled")
    os.mkdir(folder)
    for args in (["-o", os.path.join(folder, "out.txt")], ["-o", folder + "/"]):
        proc = subprocess.Popen([t.exe, *args, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        proc.stdin.write(b"<a>" + text[:1 << 20])
        proc.stdin.flush()
        time.sleep(0.3)
        proc.terminate()
        proc.communicate(timeout=30)
        t.expect_equal((proc.returncode, os.listdir(folder)), (-signal.SIGTERM, []), f"SIGTERM with {args}")
    progress_bar(t)
    example_script(t)


def progress_bar(t):
    """On a terminal's stderr: no 'of 0 B' for standard input, no escapes for TERM=dumb, no line left on Ctrl-C."""
    chunk = b"<p>" + b"x" * 1000 + b"</p>\n"
    for term in ("xterm", "dumb"):
        master, slave = pty.openpty()
        tty.setraw(slave)
        proc = subprocess.Popen([t.exe, "-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=slave,
                                env=dict(os.environ, TERM=term))
        os.close(slave)
        shown = b""
        deadline = time.time() + 20
        # Feed standard input slowly until the bar has been drawn, then interrupt.
        while time.time() < deadline and b"read" not in shown:
            proc.stdin.write(chunk * 100)
            proc.stdin.flush()
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                shown += os.read(master, 4096)
        proc.send_signal(signal.SIGINT)
        proc.stdin.close()
        proc.wait(timeout=20)
        while select.select([master], [], [], 0.2)[0]:
            try:
                data = os.read(master, 4096)
            except OSError:
                break
            if not data:
                break
            shown += data
        os.close(master)
        t.check(b" read" in shown and b"of 0 B" not in shown, f"TERM={term}: the bar for standard input: {shown!r}")
        if term == "dumb":
            t.check(b"\x1b" not in shown, f"TERM=dumb: escape sequences: {shown!r}")
        last = shown.rsplit(b"\r", 2)
        t.check(shown.endswith(b"\r") or shown.endswith(b"\r\x1b[K"), f"TERM={term}: Ctrl-C leaves the bar: {shown[-120:]!r}")
        t.check(len(last) == 3 and last[-1] in (b"", b"\x1b[K") and last[-2].strip() == b"" or
                shown.endswith(b"\r\x1b[K"), f"TERM={term}: the line is cleared: {shown[-120:]!r}")


def example_script(t):
    """scripts/run-example shows the compiler's errors when the build fails; install-deps
    keeps apt off standard output and installs for --build only what the build needs."""
    if shutil.which("cmake") is None or shutil.which("ninja") is None:
        return t.skip("run-example with a failing build", "no cmake or ninja")
    root = os.path.join(t.tmp.name, "broken-project")
    os.makedirs(os.path.join(root, "scripts"))
    shutil.copy(os.path.join(t.examples, "..", "scripts", "run-example"), os.path.join(root, "scripts"))
    with open(os.path.join(root, "scripts", "install-deps"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(root, "scripts", "install-deps"), 0o755)
    with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.16)\nproject(broken CXX)\nadd_executable(xmlsift_cli broken.cpp)\n")
    with open(os.path.join(root, "broken.cpp"), "w") as f:
        f.write("int main() { return undeclared_name_in_example; }\n")
    proc = subprocess.run(["bash", os.path.join(root, "scripts", "run-example")], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    t.check(proc.returncode != 0 and b"undeclared_name_in_example" in proc.stdout + proc.stderr,
            f"run-example hides the compiler's error: {proc.returncode} {proc.stderr[-300:]!r}")

    # install-deps on a machine that lacks everything: dpkg knows no package,
    # apt-get (and sudo) print as they do and record what they were asked.
    fake = os.path.join(t.tmp.name, "fake-apt")
    os.makedirs(fake)
    asked = os.path.join(fake, "asked")
    for name, body in (("dpkg", "echo amd64"), ("dpkg-query", "exit 1"), ("sudo", '"$@"'),
                       ("apt-get", f'echo "Get:1 http://deb.debian.org $*"; echo "$*" >> {asked}')):
        with open(os.path.join(fake, name), "w") as f:
            f.write(f"#!/bin/sh\n{body}\n")
        os.chmod(os.path.join(fake, name), 0o755)
    script = os.path.join(t.examples, "..", "scripts", "install-deps")
    for args, wanted, unwanted in ((["--build"], "cmake", "libgtest-dev"), ([], "libgtest-dev", None)):
        if os.path.exists(asked):
            os.remove(asked)
        proc = subprocess.run(["bash", script, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                              env={**os.environ, "PATH": fake + os.pathsep + os.environ["PATH"]})
        with open(asked) as f:
            installs = [line.split() for line in f if "install" in line.split()]
        what = f"install-deps {' '.join(args)}"
        t.check(proc.returncode == 0 and proc.stdout == b"" and b"Get:1" in proc.stderr,
                f"{what}: apt's messages on standard output: {proc.returncode} {proc.stdout[-200:]!r}")
        t.check(len(installs) == 1 and wanted in installs[0] and unwanted not in installs[0],
                f"{what}: installs {installs}")


def json_lines(out):
    return [json.loads(line) for line in out.decode().splitlines()]


def make_tree(root, files):
    """files: {relative path: bytes, or ("link", target)}."""
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, tuple):
            os.symlink(data[1], path)
        else:
            with open(path, "wb") as f:
                f.write(data)


def test_folders(t):
    """-r walks folders in order, its links and loops; --include, --exclude; -o FOLDER mirrors paths."""
    work = os.path.join(t.tmp.name, "walk")
    make_tree(work, {
        "tree/C/mines/index.page": b"<page>C</page>",
        "tree/de/mines/index.page": b"<page>de</page>",
        "tree/real/r.xml": b"<r>r</r>",
        "tree/real/UPPER.XML": b"<u>u</u>",
        "tree/real/notes.txt": b"notes",
        "tree/C/link": ("link", "../real"),         # a folder's link: walked with --follow only
        "tree/real/loop": ("link", ".."),           # back up the tree: never walked twice
        "tree/C/f.xml": ("link", "../real/r.xml"),  # a file's link: a file
        "tree/C/gone.xml": ("link", "nowhere"),     # a link to nothing: left
    })

    def files(*args):
        rc, out, err = t.run("--json", *args, cwd=work)
        return rc, [o["file"] for o in json_lines(out)], err
    rc, out, err = t.run("tree", cwd=work)
    t.check(rc == 1 and err == b"xmlsift: tree: is a directory\n", f"a folder without -r: {rc} {err!r}")
    plain = ["tree/C/f.xml", "tree/C/mines/index.page", "tree/de/mines/index.page", "tree/real/UPPER.XML",
             "tree/real/r.xml"]
    t.expect_equal(files("-r", "tree"), (0, plain, b""), "-r: sorted, links to folders left")
    t.expect_equal(files("--recursive", "tree/")[:2], (0, plain), "--recursive on tree/")
    rc, names, err = files("-r", "--follow", "tree")
    t.expect_equal((rc, names), (0, ["tree/C/f.xml", "tree/C/link/UPPER.XML", "tree/C/link/r.xml",
                                     "tree/C/mines/index.page", "tree/de/mines/index.page"]),
                   "--follow: each folder once")
    t.check(err.count(b"warning: a folder already walked") == 2, f"--follow: loops said: {err!r}")
    t.expect_equal(files("-r", "--include=*.txt", "tree")[:2], (0, ["tree/real/notes.txt"]), "--include")
    t.expect_equal(files("-r", "--exclude=index.*", "--exclude=r.xml", "tree")[:2],
                   (0, ["tree/C/f.xml", "tree/real/UPPER.XML"]), "--exclude, repeated")
    t.expect_equal(files("-r", "--include=*.page", "--include=*.txt", "--exclude=notes*", "tree")[:2],
                   (0, ["tree/C/mines/index.page", "tree/de/mines/index.page"]), "--include and --exclude")
    t.expect_equal(files("-r", "tree/real/r.xml", "tree/real/notes.txt")[:2],
                   (0, ["tree/real/r.xml", "tree/real/notes.txt"]), "files named are taken whatever their names")

    def mirrored(*args, cwd=work):
        out_dir = tempfile.mkdtemp(dir=t.tmp.name)
        rc, out, err = t.run("-o", out_dir + "/", *args, cwd=cwd)
        found = {}
        for d, _, ns in os.walk(out_dir):
            for n in ns:
                with open(os.path.join(d, n), "rb") as f:
                    found[os.path.relpath(os.path.join(d, n), out_dir)] = f.read()
        return rc, found, err
    rc, found, err = mirrored("-r", "tree")
    t.expect_equal((rc, found), (0, {"C/f.xml.txt": b"r\n", "C/mines/index.page.txt": b"C\n",
                                     "de/mines/index.page.txt": b"de\n", "real/UPPER.XML.txt": b"u\n",
                                     "real/r.xml.txt": b"r\n"}), "-o FOLDER -r: paths below the folder")
    rc, found, err = mirrored("tree/C/mines/index.page", "tree/de/mines/index.page")
    t.expect_equal((rc, sorted(found)), (0, ["C/mines/index.page.txt", "de/mines/index.page.txt"]),
                   "-o FOLDER, files of one name in several folders")
    rc, found, err = mirrored("-r", "tree/C", "tree/de")
    t.expect_equal((rc, sorted(found)), (0, ["C/f.xml.txt", "C/mines/index.page.txt", "de/mines/index.page.txt"]),
                   "-o FOLDER, two folders")
    # A path that climbs out of where it starts stays inside the folder.
    rc, found, err = mirrored("../../real/r.xml", "index.page", cwd=os.path.join(work, "tree", "C", "mines"))
    t.expect_equal((rc, sorted(found)), (0, ["__/__/real/r.xml.txt", "index.page.txt"]), "-o FOLDER, a path with ..")
    # Files that change or go while the walk's files are read: an error each, the others done.
    text = b"<p>words of text to fill the pipe, line after line</p>\n" * 100000
    make_tree(work, {"changing/a.xml": b"<a>" + text + b"</a>", "changing/b.xml": b"<b>b</b>",
                     "changing/c.xml": b"<c>c</c>", "changing/d.xml": b"<d>d</d>"})
    changing = os.path.join(work, "changing")

    def change():
        with open(os.path.join(changing, "b.xml"), "ab") as f:
            f.write(b"<more/>")
        os.unlink(os.path.join(changing, "c.xml"))
    rc, out, err = blocked_run(t, ["-r"], changing, change)
    t.check(rc == 1 and out.endswith(b"\nd\n"), f"changes during the walk: the documents after: {rc} {out[-40:]!r}")
    t.check(re.search(rb"changing/b.xml: changed while it was read \(8 bytes when listed, 15 now\)\n", err)
            is not None and re.search(rb"changing/c.xml: no such file\n", err) is not None,
            f"changes during the walk: {err!r}")


def compressed_document():
    """600 KB of text, then an XMP packet: read to the end, then sought back to."""
    body = b"".join(b"<p>line %d of the body &amp; more</p>\n" % i for i in range(12000))
    return b'<?xml version="1.0"?>\n<doc>' + body + xmp_packet("><dc:format>far</dc:format>") + b"</doc>\n"


COMPRESSORS = [("gzip", ["gzip", "-c"]), ("bzip2", ["bzip2", "-c"]), ("xz", ["xz", "-c"]),
               ("zstd", ["zstd", "-q", "-c"])]


def damaged(data):
    """data with 32 bytes a third of the way in turned over."""
    at = len(data) // 3
    return data[:at] + bytes(b ^ 0xFF for b in data[at:at + 32]) + data[at + 32:]


def test_compressed(t):
    """gzip, bzip2, xz and zstd by their magic bytes, from files and standard input; cut short; a bomb."""
    plain = compressed_document()
    plain_path = t.write("plain.xml", plain)
    expected_text = t.run_ok("--xmp=properties", plain_path, what="plain text")
    t.check(b"property dc:format = far\n" in expected_text, "the plain document's packet")
    t.run_ok("--xmp=object", "-o", os.path.join(t.tmp.name, "plain.txt"), plain_path, what="plain packet")
    with open(os.path.join(t.tmp.name, "plain.txt.xmp.1.xml"), "rb") as f:
        packet = f.read()
    for name, command in COMPRESSORS:
        if shutil.which(command[0]) is None:
            t.skip(name, f"no {command[0]} here")
            continue
        packed = compress(command, plain)
        path = t.write(f"{name}-doc.xml", packed)  # the name says nothing of it
        t.expect_equal(t.run_ok("--xmp=properties", path, what=name), expected_text, f"{name}: text and properties")
        t.expect_equal(t.run_ok("--xmp=properties", "-", stdin=packed, what=f"{name} stdin"), expected_text,
                       f"{name}: standard input")
        out_base = os.path.join(t.tmp.name, f"{name}-out.txt")
        t.run_ok("--xmp=object", "-o", out_base, path, what=f"{name} object")
        with open(out_base + ".xmp.1.xml", "rb") as f:
            t.expect_equal(f.read(), packet, f"{name}: the packet's bytes, sought back to")
        rc, out, err = t.run("--json", path)
        obj = json.loads(out)
        t.check(rc == 0 and obj.get("compression") == name and obj["warnings"] == [],
                f"{name}: JSON says the compression: {out[:200]!r}")
        # Cut short, or corrupt: an error, and nothing under the output's name.
        for what, data in (("cut short", packed[:len(packed) // 2]), ("corrupt", damaged(packed))):
            bad = t.write(f"{name}-bad.bin", data)
            said = re.compile(rb"xmlsift: [^\n]*: the %s data is %s[^\n]*\n" % (name.encode(), what.encode()))
            out_dir = tempfile.mkdtemp(dir=t.tmp.name)
            for target in (os.path.join(out_dir, "one.txt"), out_dir + "/"):
                rc, out, err = t.run("-o", target, bad)
                t.check(rc == 1 and said.match(err) is not None, f"{name} {what}: {rc} {err!r}")
                t.expect_equal(os.listdir(out_dir), [], f"{name} {what} with -o {target}: nothing written")
            rc, out, err = t.run("-", stdin=data)
            t.check(rc == 1 and said.fullmatch(err) is not None, f"{name} {what} from stdin: {rc} {err!r}")
    rc, out, err = t.run("--json", plain_path)
    t.check("compression" not in json.loads(out), f"no compression key for a plain document: {out[:100]!r}")
    # A bomb: the spool's limit holds, with its error, in flat memory.
    import zlib
    z = zlib.compressobj(1, zlib.DEFLATED, 31)
    path = t.write("bomb.gz", z.compress(bytes(64 << 20)) + z.flush())
    rc, err, peak = t.run_measured("--spool-limit", "8", path)
    t.check(rc == 1 and b"longer than the spool for such input allows (8 MiB" in err, f"bomb: {rc} {err!r}")
    if not t.sanitized:
        t.check(peak < 64 << 10, f"bomb: peak memory {peak} KiB")


def compress(command, data):
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout


def test_not_xml(t):
    """Binary data is said to be no XML, --strict makes that an error; its text still comes."""
    tail = b"\x00\x01\x02 some <b>bytes</b>"
    cases = [
        ("elf", b"\x7fELF\x02\x01\x01" + tail, b"an ELF executable"),
        ("png", b"\x89PNG\r\n\x1a\n" + tail, b"PNG image data"),
        ("jpeg", b"\xff\xd8\xff\xe0" + tail, b"JPEG image data"),
        ("gif", b"GIF89a" + tail, b"GIF image data"),
        ("pdf", b"%PDF-1.7\n" + tail, b"a PDF document"),
        ("zip", b"PK\x03\x04" + tail, b"a ZIP archive; an office document or an e-book keeps its XML inside: "
                                      b"unzip -l FILE lists it, unzip -p FILE word/document.xml prints one part"),
    ]
    for name, data, what in cases:
        path = t.write(name + ".bin", data)
        warning = b"not XML (it looks like %s)" % what
        said = b"xmlsift: %s: warning: %s\n" % (path.encode(), warning)
        texts = {}
        for mode in ([], ["--exact"], ["--strict"], ["--strict", "--exact"]):
            rc, out, err = t.run(*mode, path)
            texts[tuple(mode)] = out
            t.check(rc == (1 if "--strict" in mode else 0) and said in err, f"{name} {mode}: {rc} {err!r}")
            t.check(b"bytes" in out, f"{name} {mode}: its text comes: {out!r}")
        t.expect_equal(texts[("--strict",)], texts[()], f"{name}: --strict changes no text")
        rc, out, err = t.run("--json", "--strict", path)
        obj = json.loads(out)
        t.check(rc == 1 and obj["status"] == "ok" and warning.decode() in obj["warnings"], f"{name} --json: {out!r}")
        rc, out, err = t.run("--strict", "-", stdin=data)
        t.check(rc == 1 and b"xmlsift: (standard input): warning: " + warning + b"\n" in err,
                f"{name} stdin: {rc} {err!r}")
    path = t.write("nul.xml", b"text\x00more <a>x</a>")
    rc, out, err = t.run(path)
    t.check(rc == 0 and err.endswith(b"warning: not XML (it has a NUL byte at offset 4: binary data, not text)\n"),
            f"a NUL: {rc} {err!r}")
    # UTF-16 has NULs of its own; a clean document passes --strict.
    for data in ("<a>x</a>".encode("utf-16"), "<a>x</a>".encode("utf-16-le"), b"<a>clean</a>"):
        path = t.write("wide.xml", data)
        rc, out, err = t.run("--strict", path)
        t.expect_equal((rc, err), (0, b""), f"--strict on {data!r}")
    rc, out, err = t.run("--help")
    t.check(b"--strict" in out, "--help tells of --strict")
