#!/usr/bin/env python3
"""Writes the table of each level's working memory into ppcrunch's manual
(the rows under "level  memory" in its LEVELS section) from what
ppCrunchMemoryWidths states, through the crunch_memory helper; the CMake
target ppcrunch_memory_table runs it, and memory_text_test.py holds the
manual against the same helper.

  memory_table.py --memory HELPER --manual ppcrunch/ppcrunch.1
"""

import argparse
import re
import subprocess
import sys

MIB = 1 << 20
HEADING = "level  memory                 16 MiB source\n"


def rows(helper):
    out = subprocess.run([helper], check=True, stdout=subprocess.PIPE, text=True).stdout
    lines = []
    for line in out.splitlines():
        level, empty, length, largest = (int(v) for v in line.split())
        memory = "%.0f MiB + %.1f n bytes" % (empty / MIB, (largest - empty) / length)
        lines.append("  %d    %-22s %6.0f MiB\n" % (level, memory, largest / MIB))
    return "".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--memory", required=True, help="the crunch_memory helper")
    parser.add_argument("--manual", required=True, help="ppcrunch/ppcrunch.1")
    args = parser.parse_args()
    with open(args.manual, encoding="utf-8") as f:
        manual = f.read()
    table = re.compile(re.escape(HEADING) + r"(?:  \d .*\n)+")
    if len(table.findall(manual)) != 1:
        sys.exit("%s: no table of memory under %r" % (args.manual, HEADING.strip()))
    written = table.sub(lambda m: HEADING + rows(args.memory), manual)
    if written != manual:
        with open(args.manual, "w", encoding="utf-8") as f:
            f.write(written)


if __name__ == "__main__":
    main()
