#!/usr/bin/env python3
"""The instructions of a callgrind profile, each counted in the object (the
shared library or the program) whose function ran it.

    bench/callgrind_objects.py callgrind.out
prints one line per object: its instructions and its name.
"""
import re
import sys
from collections import defaultdict

names = {}
def name_of(value):
    # "(3) /path" defines id 3, "(3)" refers to it
    m = re.match(r"\((\d+)\)(?: (.*))?", value)
    if not m:
        return value
    if m.group(2) is not None:
        names[m.group(1)] = m.group(2)
    return names.get(m.group(1), value)

totals = defaultdict(int)
obj = "?"
skip_next = False
with open(sys.argv[1]) as f:
    for line in f:
        line = line.rstrip("\n")
        if line.startswith("ob="):
            obj = name_of(line[3:])
        elif line.startswith(("cob=", "cfi=", "cfl=", "cfn=")):
            name_of(line[4:])
        elif line.startswith(("fl=", "fi=", "fe=", "fn=")):
            pass
        elif line.startswith("calls="):
            skip_next = True  # the next cost line is the call's inclusive cost
        elif line and (line[0].isdigit() or line[0] in "+-*"):
            if skip_next:
                skip_next = False
                continue
            parts = line.split()
            if len(parts) >= 2:
                totals[obj] += int(parts[1])
for obj, ir in sorted(totals.items(), key=lambda kv: -kv[1]):
    print(f"{ir} {obj}")
