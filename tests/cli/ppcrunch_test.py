#!/usr/bin/env python3
"""Runs the real ppcrunch as a process over a table of command-line cases,
on the fixtures of harness.py; its crunched outputs are checked by
decrunching them with ppunpack.

  ppcrunch_test.py --program PPUNPACK --crunch TESTCRUNCH --ppcrunch PPCRUNCH [--wine]
"""

import os
import random
import re
import resource
import subprocess
import unittest

import harness
from harness import *  # noqa: F401,F403 the row builders and fixtures

OLD = b"old contents\n"

def crunch_case(name, args, **fields):
    return case(name, args, program="ppcrunch", **fields)


def crunch_usage(reason):
    return ["ppcrunch: " + reason, "Try 'ppcrunch --help' for more."]


# ppcrunch on the same core: the same guarantees, its own refusals.
CRUNCH_CASES = [
    crunch_case("FILE gives FILE.pp beside it, with the source's mode and time",
                ["plain.txt"], setup=set_mode_and_time("plain.txt", 0o640, 1000000000),
                new={"plain.txt.pp": ("pp", PLAIN, "9 10 12 13")},
                check=has_mode_and_time("plain.txt.pp", 0o640, 1000000000), windows=True),
    crunch_case("-c", ["-c", "plain.txt"], stdout=("pp", PLAIN), windows=True),
    crunch_case("standard input to standard output", [], stdin="plain.txt",
                stdout=("pp", PLAIN), windows=True),
    crunch_case("an empty source", ["empty"], setup=make_file("empty", b""),
                new={"empty.pp": ("pp", b"")}),
] + [
    crunch_case("--efficiency=%s -%d" % (name, level), ["--efficiency=" + name, "-%d" % level,
                                                         "tree/sub/readme.txt"],
                new={"tree/sub/readme.txt.pp": ("pp", PLAIN, widths)})
    for (name, widths), level in zip([("fast", "9 9 9 9"), ("mediocre", "9 10 10 10"),
                                      ("good", "9 10 11 11"), ("very-good", "9 10 12 12"),
                                      ("best", "9 10 12 13")], (1, 3, 5, 7, 9))
] + [
    crunch_case("an unknown efficiency", ["-e", "quick", "plain.txt"], status=1,
                stderr=crunch_usage("unknown efficiency 'quick' "
                                    "(fast, mediocre, good, very-good or best)")),
    crunch_case("-v gives sizes, ratio and table", ["-v", "plain.txt"],
                new={"plain.txt.pp": ("pp", PLAIN)},
                stderr=[re.compile(r"ppcrunch: plain\.txt: 27 -> \d+ bytes, ratio \d\.\d{3}, "
                                   r"best 9 10 12 13, plain\.txt\.pp$")]),
    crunch_case("a crunched source is refused", ["a.pp", "plain.txt"], status=1,
                new={"plain.txt.pp": ("pp", PLAIN)},
                stderr=["ppcrunch: a.pp: already crunched; -f crunches it again"], windows=True),
    crunch_case("-f crunches it again", ["-f", "b.pp"],
                new={"b.pp.pp": ("pp", lambda f: f["b.pp"])}),
    crunch_case("an existing output is kept", ["plain.txt"], setup=make_file("plain.txt.pp", OLD),
                status=1, stderr=["ppcrunch: plain.txt: plain.txt.pp exists; -f replaces it"],
                windows=True),
    crunch_case("-f replaces it", ["-f", "plain.txt"], setup=make_file("plain.txt.pp", OLD),
                new={"plain.txt.pp": ("pp", PLAIN)}),
    crunch_case("a source over the largest size is refused", ["big", "plain.txt"], status=1,
                setup=sparse_file("big", b"", (1 << 24)), new={"plain.txt.pp": ("pp", PLAIN)},
                stderr=["ppcrunch: big: too large for a PP20 file"], windows=True),
    crunch_case("-r crunches what is not crunched yet", ["-r", "tree"],
                new={"tree/sub/readme.txt.pp": ("pp", PLAIN)}, windows=True),
    crunch_case("-o", ["-o", "out", "plain.txt"], setup=make_folder("out"),
                new={"out": "folder", "out/plain.txt.pp": ("pp", PLAIN)}),
    crunch_case("a run never replaces an output it wrote", ["-r", "-o", "out", "t"], status=1,
                setup=chain(make_file("t/disk1/readme", PLAIN), make_file("t/disk2/readme", OLD),
                            make_folder("out")),
                new={"out": "folder", "out/readme.pp": ("pp", PLAIN)},
                stderr=["ppcrunch: t/disk2/readme: out/readme.pp was written from t/disk1/readme"],
                windows=True),
    crunch_case("a FIFO is refused, not waited on", ["f", "plain.txt"], setup=make_fifo("f"),
                timeout=20, status=1, new={"plain.txt.pp": ("pp", PLAIN)},
                stderr=["ppcrunch: f: not a regular file"]),
    crunch_case("crunched data is not written to a terminal", ["-c", "plain.txt"],
                stdout="tty", timeout=20, status=1,
                stderr=["ppcrunch: plain.txt: crunched data not written to a terminal; "
                        "-f writes it"]),
    crunch_case("a write over the file-size limit leaves no temporary file", ["big.txt"],
                setup=make_file("big.txt", random.Random(9).randbytes(50000)),
                limits={resource.RLIMIT_FSIZE: 20000}, status=1,
                stderr=["ppcrunch: big.txt: cannot write big.txt.pp: File too large"]),
    crunch_case("-d decrunches as ppunpack does", ["-d", "a.pp", "tree/sub/y", "plain.pp"],
                status=1, new={"a": "A", "tree/sub/y.out": "Y"},
                stderr=["ppcrunch: plain.pp: not a crunched file"], windows=True),
    crunch_case("-t and -v", ["-tv", "a.pp", "damaged.pp"], status=1, stdout=b"a.pp: OK\n",
                stderr=["ppcrunch: damaged.pp: damaged data"]),
    crunch_case("-l", ["-lq", "b.pp"],
                stdout=lambda f: (list_line("b.pp", f["b.pp"], CONTENT["B"]) + "\n").encode()),
    crunch_case("-h", ["-h"], stdout=lambda f: b"Usage: ppcrunch [OPTION]... [FILE]...\n"),
    crunch_case("--version", ["--vers"], stdout=b"ppcrunch (vormex) 0.0.1\n"),
    crunch_case("a Unicode name", ["Ő"], setup=make_file("Ő", PLAIN),
                new={"Ő.pp": ("pp", PLAIN)}, windows=True),
]



class PpcrunchTable(TableTest, unittest.TestCase):
    cases = CRUNCH_CASES


if __name__ == "__main__":
    main()
