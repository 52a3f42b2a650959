#!/usr/bin/env python3
"""Runs the real ppunpack as a process over a table of command-line cases.

  ppunpack_test.py --program PPUNPACK --crunch TESTCRUNCH [--ppcrunch PPCRUNCH] [--wine]

Natively every case runs, and the -j, interruption and full-output checks
besides; under Wine the rows marked for Windows: backslash paths with drive
letters, binary-clean standard streams, Unicode names and long paths.
"""

import ctypes
import os
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import threading
import time
import unittest

import harness
from harness import *  # noqa: F401,F403 the row builders and fixtures

HEADING = "  decrunched    crunched  ratio  widths       skip  name"
EXISTS = "ppunpack: a.pp: a exists; -f replaces it"
OLD = b"old contents\n"
VERBOSE_HEADING = "  decrunched    crunched  ratio  widths       skip  table         name"


def with_widths(source, rel, widths):
    """A copy of the fixture `source` whose header holds other widths."""
    def setup(folder):
        with open(os.path.join(folder, source), "rb") as f:
            image = bytearray(f.read())
        image[4:8] = widths
        with open(os.path.join(folder, rel), "wb") as f:
            f.write(image)
    return setup


def table_line(line, table):
    """A -l line with -v's table column before the name."""
    return line[:54] + "%-12s  " % table + line[54:]

# Paths are written with "/"; rows marked `windows` run under Wine too, and
# `{W}` stands for the case folder as a drive-letter path with backslashes
# (those rows run under Wine only), `{S}` for the platform's separator.
CASES = [
    # Name derivation and where outputs go.
    case("pp suffix", ["a.pp"], new={"a": "A"}),
    case("other name", ["c.dat"], new={"c.dat.out": "C"}),
    case("suffix in capitals, in a subfolder", ["tree/sub/deeper/z.PP"],
         new={"tree/sub/deeper/z": "Z"}),
    case("several files", ["a.pp", "b.pp", "c.dat"], new={"a": "A", "b": "B", "c.dat.out": "C"}),
    case("-o", ["-o", "out", "a.pp", "tree/sub/y"], setup=make_folder("out"),
         new={"out": "folder", "out/a": "A", "out/y.out": "Y"}),
    case("--output-dir=", ["--output-dir=out/", "c.dat"], setup=make_folder("out"),
         new={"out": "folder", "out/c.dat.out": "C"}),
    case("--output-dir DIR", ["--output-dir", "out", "b.pp"], setup=make_folder("out"),
         new={"out": "folder", "out/b": "B"}),
    case("-o to a missing folder", ["-o", "none", "a.pp"], status=1,
         stderr=["ppunpack: a.pp: cannot write none/a: No such file or directory"]),
    case("-- ends the options", ["--", "-x.pp"], new={"-x": "B"}),
    case("grouped short options", ["-vfo", "out", "a.pp"], setup=make_folder("out"),
         new={"out": "folder", "out/a": "A"},
         stderr=["ppunpack: a.pp: {crunched} -> 40000 bytes, out/a"]),
    # Existing outputs.
    case("an existing output is kept", ["a.pp", "b.pp"], setup=make_file("a", OLD), status=1,
         new={"a": OLD, "b": "B"}, stderr=[EXISTS], windows=True),
    case("-f replaces it", ["-f", "a.pp"], setup=make_file("a", OLD), new={"a": "A"},
         windows=True),
    case("a symbolic link in the output's place is kept", ["a.pp"], status=1,
         setup=chain(make_file("victim", OLD), make_link("a", "victim")),
         new={"victim": OLD, "a": ("link", "victim")}, stderr=[EXISTS]),
    case("a dangling link counts as existing", ["a.pp"], status=1,
         setup=make_link("a", "nowhere"), new={"a": ("link", "nowhere")}, stderr=[EXISTS]),
    case("-f replaces the link, not its target", ["--force", "a.pp"],
         setup=chain(make_file("victim", OLD), make_link("a", "victim")),
         new={"victim": OLD, "a": "A"}),
    # Failing files among good ones.
    case("damaged among good", ["a.pp", "damaged.pp", "b.pp"], status=1,
         new={"a": "A", "b": "B"}, stderr=["ppunpack: damaged.pp: damaged data"],
         windows=True),
    case("not crunched", ["plain.pp", "b.pp"], status=1, new={"b": "B"},
         stderr=["ppunpack: plain.pp: not a crunched file"]),
    case("shorter than a header", ["short.pp"], status=1,
         stderr=["ppunpack: short.pp: damaged data"]),
    case("missing file", ["missing.pp", "b.pp"], status=1, new={"b": "B"},
         stderr=["ppunpack: missing.pp: cannot open: No such file or directory"]),
    case("folder without -r is passed over with a warning", ["tree"], status=2,
         stderr=["ppunpack: tree: is a folder; -r decrunches what it holds"], windows=True),
    # -t and -l.
    case("-t writes nothing and says nothing of sound files",
         ["-t", "a.pp", "damaged.pp", "c.dat"], status=1,
         stderr=["ppunpack: damaged.pp: damaged data"]),
    case("-t -v says OK on standard error", ["-tv", "a.pp", "b.pp"],
         stderr=["a.pp: OK", "b.pp: OK"], windows=True),
    case("-t -q", ["-tq", "a.pp"]),
    case("-t on standard input", ["--test", "-v"], stdin="c.dat", stderr=["(stdin): OK"]),
    case("-l", ["-l", "a.pp", "c.dat"],
         stdout=lambda f: "\n".join([HEADING, list_line("a.pp", f["a.pp"], CONTENT["A"]),
                                     list_line("c.dat", f["c.dat"], CONTENT["C"]),
                                     totals_line(f, ["a.pp", "c.dat"]), ""]).encode()),
    case("-l of one file has no totals", ["--list", "-q", "b.pp"],
         stdout=lambda f: (list_line("b.pp", f["b.pp"], CONTENT["B"]) + "\n").encode()),
    # -l -v names the table: one of the five, or not standard. -l reads the
    # header and trailer only, so a copy with other widths stands for a file
    # crunched with them.
    case("-l -v names the table", ["-l", "-v", "a.pp", "w.pp"],
         setup=with_widths("a.pp", "w.pp", bytes([8, 13, 11, 16])),
         stdout=lambda f: "\n".join([
             VERBOSE_HEADING,
             table_line(list_line("a.pp", f["a.pp"], CONTENT["A"]), "best"),
             table_line(list_line("w.pp", f["a.pp"][:4] + bytes([8, 13, 11, 16]) + f["a.pp"][8:],
                                  CONTENT["A"]), "not standard"),
             table_line(totals_line(f, ["a.pp", "a.pp"]), ""),
             ""]).encode(), windows=True),
    case("-l with a failure", ["-l", "plain.txt"], status=1, stdout=(HEADING + "\n").encode(),
         stderr=["ppunpack: plain.txt: not a crunched file"]),
    # -r.
    case("-r", ["-r", "tree"],
         new={"tree/x": "X", "tree/sub/y.out": "Y", "tree/sub/deeper/z": "Z"}, windows=True),
    case("-r -v names what it passes over", ["-r", "-v", "-t", "tree"],
         stderr=["tree/sub/deeper/z.PP: OK",
                 "ppunpack: tree/sub/readme.txt: not a crunched file, passed over",
                 "tree/sub/y: OK", "tree/x.pp: OK"]),
    case("-r with -o keeps the tree's layout", ["-r", "-o", "out", "tree", "a.pp"],
         setup=make_folder("out"),
         new={"out": "folder", "out/x": "X", "out/sub": "folder", "out/sub/y.out": "Y",
              "out/sub/deeper": "folder", "out/sub/deeper/z": "Z", "out/a": "A"},
         windows=True),
    case("-r -o: one name in two folders does not collide", ["-r", "-o", "out", "t"],
         setup=chain(copy_fixture("a.pp", "t/disk1/readme.pp"),
                     copy_fixture("b.pp", "t/disk2/readme.pp"), make_folder("out")),
         new={"out": "folder", "out/disk1": "folder", "out/disk1/readme": "A",
              "out/disk2": "folder", "out/disk2/readme": "B"}, windows=True),
    case("-r names a plain file itself", ["-r", "plain.txt"], status=1,
         stderr=["ppunpack: plain.txt: not a crunched file"]),
    # Standard streams.
    case("-c", ["-c", "a.pp", "b.pp"], stdout=CONTENT["A"] + CONTENT["B"]),
    case("no FILE reads standard input", [], stdin="a.pp", stdout="A"),
    case("- reads standard input", ["-"], stdin="c.dat", stdout="C"),
    case("-c -v notes on standard error", ["-cv", "b.pp"], stdout="B",
         stderr=["ppunpack: b.pp: {crunched} -> 7 bytes, standard output"]),
    # The command line itself.
    case("-h", ["-h"], stdout=lambda f: b"Usage: ppunpack [OPTION]... [FILE]...\n"),
    case("--version", ["--version"], stdout=b"ppunpack (vormex) 0.0.1\n"),
    case("unknown short option", ["-x", "a.pp"], status=1, stderr=usage("unknown option '-x'")),
    case("unknown long option", ["--fast", "a.pp"], status=1,
         stderr=usage("unknown option '--fast'")),
    case("bad job count", ["-j", "two", "a.pp"], status=1,
         stderr=usage("invalid number of threads 'two'")),
    case("missing argument", ["a.pp", "--jobs"], status=1,
         stderr=usage("option '--jobs' needs an argument")),
    case("argument to a flag", ["--force=yes", "a.pp"], status=1,
         stderr=usage("option '--force' takes no argument")),
    case("two modes", ["-c", "-l", "a.pp"], status=1,
         stderr=usage("only one of -c, -t and -l may be given")),
    case("-j 0 is one per processor", ["-j0", "a.pp", "b.pp"], new={"a": "A", "b": "B"}),
    # Also under Wine: drive letters, backslashes, binary-clean streams.
    case("drive letter and backslashes", ["{W}\\a.pp"], new={"a": "A"}, windows=True),
    case("-o with a drive letter", ["-o", "{W}\\out\\", "{W}\\b.pp", "a.pp"],
         setup=make_folder("out"), new={"out": "folder", "out/b": "B", "out/a": "A"},
         windows=True),
    case("-c is binary-clean", ["-c", "{W}\\bin.pp"], stdout="BIN", windows=True),
    case("standard input and output are binary-clean", [], stdin="bin.pp", stdout="BIN",
         windows=True),
    # What a careful user meets: each row a fault that a review found.
    case("the output takes the source's mode and time", ["a.pp"],
         setup=set_mode_and_time("a.pp", 0o600, 1000000000), new={"a": "A"},
         check=has_mode_and_time("a", 0o600, 1000000000), windows=True),
    case("a run never replaces an output it wrote",
         ["-f", "-o", "out", "t{S}disk1{S}readme.pp", "t{S}disk2{S}readme.pp"], status=1,
         setup=chain(copy_fixture("a.pp", "t/disk1/readme.pp"),
                     copy_fixture("b.pp", "t/disk2/readme.pp"), make_folder("out")),
         new={"out": "folder", "out/readme": "A"},
         stderr=["ppunpack: t/disk2/readme.pp: out/readme was written from t/disk1/readme.pp"],
         windows=True),
] + [
    case("one file named twice, -j%d" % jobs, ["-j%d" % jobs, "a.pp", ".{S}a.pp"], status=1,
         new={"a": "A"}, stderr=["ppunpack: ./a.pp: ./a was written from a.pp"], windows=True)
    for jobs in (1, 2)
] + [
    case("an output that is a later source, -j%d" % jobs, ["-j%d" % jobs, "-f", "b.pp", "b"],
         status=1, setup=copy_fixture("a.pp", "b"), new={"b": "B"},
         stderr=["ppunpack: b: not a crunched file"])
    for jobs in (1, 2)
] + [
    case("-l of a sparse file reads its header and trailer", ["-l", "h.pp"],
         setup=sparse_file("h.pp", b"PP20\x09\x0a\x0c\x0d", SPARSE_SIZE), timeout=20,
         stdout=("%s\n%12d%12d    ---  %-15s %3d  h.pp\n"
                 % (HEADING, 0, SPARSE_SIZE, "9 10 12 13", 0)).encode(), windows=True),
    case("a file too long to be crunched is refused from its length", ["h.pp", "b.pp"],
         setup=sparse_file("h.pp", b"PP20\x09\x0a\x0c\x0d", SPARSE_SIZE), timeout=20,
         status=1, new={"b": "B"}, stderr=["ppunpack: h.pp: too large to be a crunched file"], windows=True),
    case("a FIFO is refused, not waited on", ["f.pp", "b.pp"], setup=make_fifo("f.pp"),
         timeout=20, status=1, new={"b": "B"}, stderr=["ppunpack: f.pp: not a regular file"]),
    case("-c reads a FIFO given by name", ["-c", "g.pp"], setup=make_fifo("g.pp", "a.pp"),
         timeout=20, stdout="A"),
    case("-c waits for a FIFO's writer", ["-c", "g.pp"],
         setup=make_fifo("g.pp", "a.pp", delay=1.0), timeout=20, stdout="A"),
    case("-l reads a FIFO given by name", ["-l", "-q", "g.pp"], setup=make_fifo("g.pp", "b.pp"),
         timeout=20,
         stdout=lambda f: (list_line("g.pp", f["b.pp"], CONTENT["B"]) + "\n").encode()),
    case("-l waits for a FIFO's writer", ["-l", "-q", "g.pp"],
         setup=make_fifo("g.pp", "b.pp", delay=1.0), timeout=20,
         stdout=lambda f: (list_line("g.pp", f["b.pp"], CONTENT["B"]) + "\n").encode()),
    case("a terminal is not read as crunched data", ["-t"], stdin="tty", timeout=20, status=1,
         stderr=["ppunpack: (stdin): crunched data not read from a terminal"]),
    case("decrunched data is not written to a terminal", [], stdin="a.pp", stdout="tty",
         timeout=20, status=1,
         stderr=["ppunpack: (stdin): decrunched data not written to a terminal; -c writes it"]),
    case("-c writes to a terminal", ["-c", "b.pp"], stdout="tty", timeout=20),
    case("a write over the file-size limit fails that file alone", ["a.pp", "c.dat", "b.pp"],
         limits={resource.RLIMIT_FSIZE: 100000}, status=1, new={"a": "A", "b": "B"},
         stderr=["ppunpack: c.dat: cannot write c.dat.out: File too large"]),
    case("workers within the descriptor limit, -j 999999",
         ["-j", "999999", "-r", "-o", "out", "many"], limits={resource.RLIMIT_NOFILE: 20},
         setup=chain(many_copies("b.pp", "many", 300), make_folder("out")),
         new=dict([("out", "folder")] + [("out/f%03d" % i, "B") for i in range(300)])),
    case("a symbolic link named as a source is not followed", ["l.pp"], status=2,
         setup=make_link("l.pp", "a.pp"),
         stderr=["ppunpack: l.pp: is a symbolic link; -f follows it"]),
    case("-f follows it", ["-f", "l.pp"], setup=make_link("l.pp", "a.pp"), new={"l": "A"}),
    # The habits of gzip and xz.
    case("-d and -k change nothing", ["-dk", "--decompress", "--keep", "a.pp"], new={"a": "A"}, windows=True),
    case("a unique prefix names a long option", ["--stdo", "--verb", "b.pp"], stdout="B",
         stderr=["ppunpack: b.pp: {crunched} -> 7 bytes, standard output"]),
    case("an ambiguous prefix is refused by name", ["--ver", "a.pp"], status=1,
         stderr=usage("option '--ver' is ambiguous: '--verbose', '--version'"), windows=True),
    # -d has gzip's and xz's name and ppcrunch's: both, and a prefix of both.
    case("--decrunch changes nothing either", ["--decrunch", "a.pp"], new={"a": "A"},
         windows=True),
    case("a prefix of --decompress and --decrunch is -d", ["--dec", "b.pp", "--decr"],
         new={"b": "B"}, windows=True),
    case("-d's long name takes no argument", ["--decr=1", "a.pp"], status=1,
         stderr=usage("option '--decrunch' takes no argument")),
    # Options and operands in any order; the operands keep theirs.
    case("options after the files", ["b.pp", "-c", "a.pp", "--verb"],
         stdout=CONTENT["B"] + CONTENT["A"],
         stderr=["ppunpack: b.pp: {crunched} -> 7 bytes, standard output",
                 "ppunpack: a.pp: {crunched} -> 40000 bytes, standard output"], windows=True),
    case("POSIXLY_CORRECT keeps options after the files", ["b.pp", "-c"], stdout="B",
         environment={"POSIXLY_CORRECT": "1"}, windows=True),
    case("-- makes the words after it files", ["-c", "b.pp", "--", "-x.pp", "-v"], status=1,
         stdout=CONTENT["B"] + CONTENT["B"],
         stderr=["ppunpack: -v: cannot open: No such file or directory"]),
    case("an output that is a folder is not replaced", ["-f", "a.pp"], status=1,
         setup=make_folder("a"), new={"a": "folder"},
         stderr=["ppunpack: a.pp: a is a folder; not replaced"], windows=True),
    case("--help to a full device fails", ["--help"], stdout="full", status=1,
         stderr=["ppunpack: write error: No space left on device"]),
    case("--version to a full device fails", ["-V"], stdout="full", status=1,
         stderr=["ppunpack: write error: No space left on device"]),
    # Standard output that cannot be written is an error of every mode.
    case("-l to a full device fails with a message", ["-l", "a.pp", "b.pp"], stdout="full",
         status=1, stderr=["ppunpack: write error: No space left on device"]),
    case("-l -q of one file to a full device", ["-lq", "a.pp"], stdout="full",
         status=1, stderr=["ppunpack: write error: No space left on device"]),
    case("-t -v to a full device writes nothing there", ["-tv", "a.pp"], stdout="full",
         stderr=["a.pp: OK"]),
    # A link is followed where nothing is written beside it.
    case("-c follows a symbolic link", ["-c", "l.pp"], setup=make_link("l.pp", "a.pp"),
         stdout="A"),
    case("-t follows a symbolic link", ["-tv", "l.pp"], setup=make_link("l.pp", "a.pp"),
         stderr=["l.pp: OK"]),
    case("-l follows a symbolic link", ["-lq", "l.pp"], setup=make_link("l.pp", "b.pp"),
         stdout=lambda f: (list_line("l.pp", f["b.pp"], CONTENT["B"]) + "\n").encode()),
    case("-o DIR still refuses a link", ["-o", "out", "l.pp"], status=2,
         setup=chain(make_link("l.pp", "a.pp"), make_folder("out")), new={"out": "folder"},
         stderr=["ppunpack: l.pp: is a symbolic link; -f follows it"]),
    # Warnings give 2, errors 1, and an error wins.
    case("-q keeps warnings back, not their status", ["-q", "tree", "l.pp", "b.pp"], status=2,
         setup=make_link("l.pp", "a.pp"), new={"b": "B"}),
    case("-q still reports errors", ["-q", "tree", "damaged.pp"], status=1,
         stderr=["ppunpack: damaged.pp: damaged data"]),
    case("a warning and an error give 1", ["tree", "damaged.pp", "b.pp"], status=1,
         new={"b": "B"}, stderr=["ppunpack: tree: is a folder; -r decrunches what it holds",
                                 "ppunpack: damaged.pp: damaged data"], windows=True),
    # -S and -T.
    case("-S strips another suffix", ["-S", ".xx", "q.xx", "a.pp"],
         setup=copy_fixture("b.pp", "q.xx"), new={"q": "B", "a.pp.out": "A"}, windows=True),
    case("--suffix= in capitals", ["--suffix=.xx", "q.XX"], setup=copy_fixture("b.pp", "q.XX"),
         new={"q": "B"}),
    case("an empty suffix is refused", ["-S", "", "a.pp"], status=1,
         stderr=usage("the suffix must not be empty")),
    case("-T and --threads name the threads", ["-T2", "--threads=0", "a.pp", "b.pp"],
         new={"a": "A", "b": "B"}, windows=True),
    case("a bad thread count", ["--threads", "x", "a.pp"], status=1,
         stderr=usage("invalid number of threads 'x'")),
    case("-l keeps the ratio five wide", ["-lq", "tree/sub/deeper/z.PP"],
         stdout=lambda f: ("%12d%12d  %5.2f  %-15s %3d  tree/sub/deeper/z.PP\n"
                           % (1, len(f["tree/sub/deeper/z.PP"]), len(f["tree/sub/deeper/z.PP"]),
                              "9 10 12 13", f["tree/sub/deeper/z.PP"][-1])).encode(), windows=True),
    # Names outside any code page, and long paths (the faults of the ANSI
    # command line under Windows; natively they hold too).
    case("the file named, not one the code page maps it to", ["Ő.pp"],
         setup=chain(copy_fixture("a.pp", "Ő.pp"), copy_fixture("b.pp", "O.pp")),
         new={"Ő": "A"}, windows=True),
    case("Cyrillic, CJK and beyond the BMP", [n + ".pp" for n in UNICODE_NAMES],
         setup=chain(*[copy_fixture("a.pp", n + ".pp") for n in UNICODE_NAMES]),
         new=dict((n, "A") for n in UNICODE_NAMES), windows=True),
    case("-r over Unicode names", ["-r", "-o", "out", "uni"],
         setup=chain(make_folder("out"), copy_fixture("b.pp", "uni/Ő.pp"),
                     *[copy_fixture("b.pp", "uni/" + n + ".pp") for n in UNICODE_NAMES]),
         new=dict([("out", "folder"), ("out/Ő", "B")] + [("out/" + n, "B") for n in UNICODE_NAMES]),
         windows=True),
    case("a path of more than 259 units", ["{W}\\" + DEEP.replace("/", "\\") + "\\a.pp"],
         setup=copy_fixture("a.pp", DEEP + "/a.pp"), new={DEEP + "/a": "A"}, windows=True),
    case("a long path natively", [DEEP + "/a.pp"], setup=copy_fixture("a.pp", DEEP + "/a.pp"),
         new={DEEP + "/a": "A"}),
]



class PpunpackTable(TableTest, unittest.TestCase):
    cases = CASES


class NativeOnlyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if harness.ARGS.wine:
            raise unittest.SkipTest("native only")
        cls.tools = Tools(harness.ARGS.program, harness.ARGS.crunch, False)
        cls.root = tempfile.mkdtemp(prefix="ppunpack-native-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_full_output_is_an_error(self):
        folder = os.path.join(self.root, "full")
        os.makedirs(folder)
        self.tools.crunch(CONTENT["C"], os.path.join(folder, "c.pp"))
        with open("/dev/full", "wb") as full:
            status, _, err = self.tools.run(["-c", "c.pp"], folder, stdout=full)
        self.assertEqual(status, 1)
        self.assertEqual(err, "ppunpack: c.pp: cannot write standard output: "
                              "No space left on device\n")

    def test_named_descriptors_and_process_substitution(self):
        # /dev/fd/N and <(...) are links to a pipe: followed under -c and -t.
        folder = os.path.join(self.root, "fd")
        os.makedirs(folder)
        self.tools.crunch(CONTENT["C"], os.path.join(folder, "c.pp"))
        with open(os.path.join(folder, "c.pp"), "rb") as f:
            image = f.read()
        for mode, want_out, want_err in ((["-c"], CONTENT["C"], ""),
                                         (["-tv"], b"", "/dev/fd/%d: OK\n")):
            with self.subTest(mode=mode):
                reader, writer = os.pipe()
                def feed():
                    with os.fdopen(writer, "wb") as w:
                        w.write(image)
                feeder = threading.Thread(target=feed)
                feeder.start()
                try:
                    done = subprocess.run([self.tools.program] + mode + ["/dev/fd/%d" % reader],
                                          cwd=folder, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          pass_fds=[reader], timeout=60)
                finally:
                    os.close(reader)
                    feeder.join()
                err = want_err % reader if "%d" in want_err else want_err
                self.assertEqual((done.returncode, done.stderr.decode()), (0, err))
                self.assertEqual(done.stdout, want_out)

    def test_jobs_keep_the_order_of_the_arguments(self):
        # Sizes that differ widely, so that with several jobs files finish out
        # of order; a damaged, a plain and a missing file among them.
        folder = os.path.join(self.root, "jobs")
        os.makedirs(folder)
        names = []
        for i in range(24):
            name = "f%02d.pp" % i
            size = 300000 if i % 5 == 0 else 1 + 97 * i
            self.tools.crunch(sample_text(100 + i, size), os.path.join(folder, name))
            names.append(name)
        with open(os.path.join(folder, "f03.pp"), "rb") as f:
            damaged = damaged_image(f.read())
        with open(os.path.join(folder, "f03.pp"), "wb") as f:
            f.write(damaged)
        with open(os.path.join(folder, "f07.pp"), "wb") as f:
            f.write(PLAIN)
        names.insert(12, "missing.pp")
        # A small file whose output under -o is that of the large f00.pp:
        # with one job the first keeps the name and the second is refused.
        os.makedirs(os.path.join(folder, "sub"))
        shutil.copyfile(os.path.join(folder, "f01.pp"), os.path.join(folder, "sub", "f00.pp"))
        names.insert(1, "sub/f00.pp")

        def run_all(jobs):
            results = []
            for mode in (["-c"], ["-t"], ["-l"], ["-v", "-o"]):
                args = ["-j", str(jobs)] + mode
                if mode[-1] == "-o":
                    out = "out%d" % jobs
                    os.makedirs(os.path.join(folder, out))
                    args.append(out)
                status, stdout, stderr = self.tools.run(args + names, folder)
                if mode[-1] == "-o":
                    stderr = stderr.replace(out, "OUT")
                    stdout = folder_contents(os.path.join(folder, out))
                results.append((status, stdout, stderr))
            return results

        # -l reads only the header and the trailer, so the damaged file lists.
        failures = {"-c": 3, "-t": 3, "-l": 2, "-o": 4}
        one, many = run_all(1), run_all(8)
        for mode, a, b in zip(("-c", "-t", "-l", "-o"), one, many):
            with self.subTest(mode):
                self.assertEqual(a[0], 1)
                self.assertEqual(a, b)
                lines = a[2].splitlines()
                self.assertEqual(len([l for l in lines if " -> " not in l]), failures[mode])

    def big_files(self, name, count):
        """`count` crunched copies of 8 MiB of text in a folder of their own."""
        folder = os.path.join(self.root, name)
        os.makedirs(os.path.join(folder, "out"))
        big = sample_text(7, 8 * 1024 * 1024)
        self.tools.crunch(big, os.path.join(folder, "big0.pp"))
        names = ["big%d.pp" % i for i in range(count)]
        for n in names[1:]:
            shutil.copyfile(os.path.join(folder, "big0.pp"), os.path.join(folder, n))
        return folder, names, big

    def test_closed_error_stream_leaves_no_file_behind(self):
        # Standard error closed while the workers write: the SIGPIPE of the
        # next message ends the run, and no temporary file may stay.
        folder, names, big = self.big_files("pipe", 12)
        out = os.path.join(folder, "out")
        for attempt in range(6):
            with self.subTest(attempt=attempt):
                for n in os.listdir(out):
                    os.remove(os.path.join(out, n))
                process = subprocess.Popen(
                    [self.tools.program, "-v", "-j", "8", "-f", "-o", "out"] + names,
                    cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE)
                process.stderr.read(10)
                process.stderr.close()
                process.wait(timeout=120)
                left = sorted(os.listdir(out))
                self.assertFalse([n for n in left if n.startswith(".")], left)
                for n in left:
                    with open(os.path.join(out, n), "rb") as f:
                        self.assertEqual(f.read(), big, n)

    def test_standard_output_holds_a_few_images(self):
        # 32 files of 8 MiB, 8 jobs, and a reader that starts late: what
        # waits for standard output stays a few images, not all 32. At most
        # the 8 being coded and the few waiting are held, well under the
        # bound below, which all 32 would pass; with as many jobs as files
        # the images being coded alone could reach it on a loaded machine.
        folder, names, big = self.big_files("held", 32)
        env = dict(os.environ, ASAN_OPTIONS="quarantine_size_mb=0:" + os.environ.get("ASAN_OPTIONS", ""))
        process = subprocess.Popen([self.tools.program, "-c", "-j", "8"] + names, cwd=folder,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=env)
        time.sleep(2)
        total = 0
        while True:
            chunk = process.stdout.read(1 << 20)
            if not chunk:
                break
            total += len(chunk)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = 0
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        self.assertEqual(total, len(big) * len(names))
        held = usage.ru_maxrss * 1024
        # The outputs alone are 32 images; the runtime keeps some freed memory.
        self.assertLess(held, 24 * len(big), "peak resident %d bytes" % held)

    def test_interrupt_leaves_no_file_behind(self):
        # With one job the main thread does the work and takes the signal;
        # with several a worker writes while the main thread takes it.
        folder = os.path.join(self.root, "interrupt")
        os.makedirs(folder)
        big = sample_text(7, 8 * 1024 * 1024)
        self.tools.crunch(big, os.path.join(folder, "big0.pp"))
        names = ["big%d.pp" % i for i in range(16)]
        for name in names[1:]:
            shutil.copyfile(os.path.join(folder, "big0.pp"), os.path.join(folder, name))
        for jobs in (1, 4):
            with self.subTest(jobs=jobs):
                self.interrupt_once(folder, names, big, jobs)

    def interrupt_once(self, folder, names, big, jobs):
        out = os.path.join(folder, "out%d" % jobs)
        os.makedirs(out)
        libc = ctypes.CDLL(None, use_errno=True)
        in_cloexec, in_create = 0o2000000, 0x100
        watch = libc.inotify_init1(in_cloexec)
        self.assertGreaterEqual(watch, 0)
        try:
            self.assertGreaterEqual(libc.inotify_add_watch(watch, out.encode(), in_create), 0)
            # Interrupts ignored by a background shell are restored for the
            # program, as a terminal would have them.
            # -f: a new output is written without a name until it is whole,
            # so only a replacement has a named temporary file to watch for.
            process = subprocess.Popen(
                [self.tools.program, "-f", "-j", str(jobs), "-o", out] + names, cwd=folder,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
            created = None
            while created is None:
                ready, _, _ = select.select([watch], [], [], 60)
                self.assertTrue(ready, "no temporary file appeared")
                data = os.read(watch, 65536)
                offset = 0
                while offset < len(data):
                    _, _, _, length = struct.unpack_from("iIII", data, offset)
                    name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                    offset += 16 + length
                    if name.startswith(".ppunpack-"):
                        created = name
            process.send_signal(signal.SIGINT)
            process.communicate(timeout=60)
        finally:
            os.close(watch)
        self.assertEqual(process.returncode, -signal.SIGINT)
        left = sorted(os.listdir(out))
        self.assertFalse([n for n in left if n.startswith(".")], left)
        self.assertLess(len(left), len(names))
        for name in left:
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), big, name)



if __name__ == "__main__":
    main()
