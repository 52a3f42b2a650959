#!/usr/bin/env python3
"""ppcrunch's help and manual state each level's working memory; both are
held against what ppCrunchMemoryWidths returns for the default table
(through the crunch_memory helper, which prints it for every level, and
from which memory_table.py writes the manual's table).

Each text gives a fixed part in MiB and bytes per source byte, and the
manual the memory for the largest source in MiB too. A stated number is
taken to be rounded to its last digit: it must lie within half a unit of
that digit of the function's figure, so "15 MiB" stands for 14.5 to 15.5
MiB and "2.1 bytes" for 2.05 to 2.15.

  memory_text_test.py --ppcrunch PROGRAM --memory HELPER --manual ppcrunch.1
"""

import argparse
import re
import subprocess
import sys
import unittest

ARGS = None
MIB = 1 << 20
LEVELS = range(1, 10)


def stated_memory():
    """{level: (fixed MiB, bytes per source byte, MiB for the largest
    source)} as ppCrunchMemoryWidths gives them for one thread."""
    out = subprocess.run([ARGS.memory], check=True, stdout=subprocess.PIPE, text=True).stdout
    figures = {}
    for line in out.splitlines():
        level, empty, length, largest = (int(v) for v in line.split())
        figures[level] = (empty / MIB, (largest - empty) / length, largest / MIB)
    return figures


def precision(text):
    """Half a unit of the last digit of the number written as `text`."""
    return 0.5 * 10 ** -(len(text.split(".")[1]) if "." in text else 0)


class MemoryText(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.actual = stated_memory()

    def check_close(self, where, text, actual):
        self.assertLessEqual(abs(float(text) - actual), precision(text),
                             "%s: %s stated, %.4f from ppCrunchMemoryWidths" % (where, text, actual))

    def test_the_help_states_each_levels_memory(self):
        done = subprocess.run([ARGS.ppcrunch, "--help"], check=True, stdout=subprocess.PIPE,
                              text=True).stdout
        help_text = " ".join(done.split())
        found = {}
        pattern = (r"(\d+(?:\.\d+)?) MiB \+ (\d+(?:\.\d+)?) bytes a source byte at "
                   r"-(\d)(?: to -(\d)| and -(\d))?")
        for m in re.finditer(pattern, help_text):
            first = int(m.group(3))
            if m.group(4):
                levels = range(first, int(m.group(4)) + 1)
            elif m.group(5):
                levels = (first, int(m.group(5)))
            else:
                levels = (first,)
            for level in levels:
                self.assertNotIn(level, found, "level %d stated twice" % level)
                found[level] = (m.group(1), m.group(2))
        self.assertEqual(sorted(found), list(LEVELS), "levels whose memory --help states")
        for level, (fixed, per_byte) in found.items():
            with self.subTest(level=level):
                self.check_close("--help, -%d, fixed MiB" % level, fixed, self.actual[level][0])
                self.check_close("--help, -%d, bytes a source byte" % level, per_byte,
                                 self.actual[level][1])

    def test_the_manual_states_each_levels_memory(self):
        with open(ARGS.manual, encoding="utf-8") as f:
            manual = f.read()
        levels = manual.split(".SH LEVELS", 1)
        self.assertEqual(len(levels), 2, "the manual has no LEVELS section")
        section = levels[1].split("\n.SH ", 1)[0]
        found = {}
        row = re.compile(r"^\s*(\d)\s+(\d+(?:\.\d+)?) MiB \+ (\d+(?:\.\d+)?) n bytes\s+"
                         r"(\d+(?:\.\d+)?) MiB\b", re.M)
        for m in row.finditer(section):
            level = int(m.group(1))
            self.assertNotIn(level, found, "level %d stated twice" % level)
            found[level] = m.group(2, 3, 4)
        self.assertEqual(sorted(found), list(LEVELS), "levels whose memory LEVELS states")
        for level, (fixed, per_byte, largest) in found.items():
            with self.subTest(level=level):
                self.check_close("manual, level %d, fixed MiB" % level, fixed,
                                 self.actual[level][0])
                self.check_close("manual, level %d, bytes a source byte" % level, per_byte,
                                 self.actual[level][1])
                self.check_close("manual, level %d, MiB for 16 MiB" % level, largest,
                                 self.actual[level][2])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--ppcrunch", required=True)
    parser.add_argument("--memory", required=True, help="the crunch_memory helper")
    parser.add_argument("--manual", required=True, help="ppcrunch/ppcrunch.1")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
