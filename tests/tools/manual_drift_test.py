#!/usr/bin/env python3
"""The manual page and the bash completion against the program's --help:
every option --help lists has an entry in the manual's OPTIONS and a word in
the completion, and neither names an option --help does not. The completion
also offers the values of --xmp and --encoding and completes file names.

    manual_drift_test.py --xmlsift build/xmlsift --manual docs/xmlsift.1 --completion tools/completion/xmlsift.bash
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# An option as --help writes it at the start of its line: -o, --output,
# --xmp=object (a value in the name is a mode of its own).
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*(?:=[a-z]+)?)")


def help_options(xmlsift):
    text = subprocess.run([xmlsift, "--help"], capture_output=True, text=True, check=True).stdout
    options, listing = set(), False
    for line in text.splitlines():
        if line.rstrip().endswith(":") and not line.startswith(" "):
            listing = line.strip() == "Options:"
            continue
        # The option column: what stands before the first run of two blanks.
        if listing and re.match(r"  -", line):
            options.update(OPTION.findall(re.split(r"\s{2,}", line.strip(), maxsplit=1)[0]))
    return options


def unroff(text):
    text = re.sub(r"\\f[BIRP]|\\f\(..|\\&", "", text)
    return text.replace("\\-", "-").replace("\\e", "\\")


def manual_options(path):
    """The options named by the entry headers (the line after .TP) of the OPTIONS section."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    options, section = set(), None
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        elif section == "OPTIONS" and line.startswith(".TP") and i + 1 < len(lines):
            header = unroff(lines[i + 1])
            header = re.sub(r'^\.(B|BI|BR|I|IR|RB)\s+', "", header).replace('"', " ")
            # The option names in the header, not its value names (KIB, PATH).
            options.update(OPTION.findall(header))
    return options


def completion_options(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    words = re.search(r'_xmlsift_options="([^"]*)"', text, re.S)
    return set(words.group(1).split()) if words else set()


def complete(completion, *words):
    """What the completion offers for the command line `words` (the last one being completed)."""
    script = (f'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($#-1)); COMPREPLY=(); _xmlsift; '
              f'printf "%s\\n" "${{COMPREPLY[@]}}"')
    done = subprocess.run(["bash", "-c", script, "complete", completion, "xmlsift", *words],
                          capture_output=True, text=True)
    return done.returncode, set(done.stdout.split("\n")) - {""}, done.stderr


def differences(reference, name, other):
    failures = []
    missing, extra = sorted(reference - other), sorted(other - reference)
    if missing:
        failures.append(f"{name} lacks these options of --help: {' '.join(missing)}")
    if extra:
        failures.append(f"{name} names options --help does not list: {' '.join(extra)}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xmlsift", required=True)
    parser.add_argument("--manual", required=True)
    parser.add_argument("--completion", required=True)
    args = parser.parse_args()

    listed = help_options(args.xmlsift)
    failures = []
    if not {"--help", "--output", "--encoding", "--window"} <= listed:
        failures.append(f"the options of --help were not found in its text: {sorted(listed)}")
    failures += differences(listed, f"the manual page {args.manual} (an entry under OPTIONS)", manual_options(args.manual))
    failures += differences(listed, f"the completion {args.completion} (_xmlsift_options)",
                            completion_options(args.completion))

    # The completion at work: option names, the values of --xmp and --encoding, files.
    cases = [(("--xm",), {o for o in listed if o.startswith("--xm")}),
             (("--xmp", ""), {"none", "object", "properties"}),
             (("--xmp=pr",), {"properties"})]
    for words, expected in cases:
        rc, offered, err = complete(args.completion, *words)
        if rc != 0 or offered != expected:
            failures.append(f"completing {' '.join(words)!r}: {sorted(offered)} (status {rc}, {err.strip()}), "
                            f"not {sorted(expected)}")
    if shutil.which("iconv"):
        rc, offered, err = complete(args.completion, "--encoding", "windows-125")
        if "windows-1251" not in offered:
            failures.append(f"completing --encoding windows-125: {sorted(offered)} ({err.strip()})")
    with tempfile.TemporaryDirectory() as folder:
        for name in ("report.xml", "report-2.xml"):
            open(os.path.join(folder, name), "w").close()
        prefix = os.path.join(folder, "rep")
        expected = {os.path.join(folder, n) for n in ("report.xml", "report-2.xml")}
        for words in ((prefix,), ("-o", prefix)):
            rc, offered, err = complete(args.completion, *words)
            if offered != expected:
                failures.append(f"completing the file {' '.join(words)!r}: {sorted(offered)} ({err.strip()})")

    if shutil.which("groff"):
        done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", args.manual], capture_output=True, text=True)
        if done.returncode != 0 or done.stderr:
            failures.append(f"groff finds faults in the manual page: {done.stderr.strip()}")

    for failure in failures:
        print("manual_drift_test:", failure)
    if not failures:
        print(f"manual_drift_test: the {len(listed)} options of --help are in the manual page and the completion")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
