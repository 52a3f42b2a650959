#!/usr/bin/env python3
"""Runs the real ppunpack, and ppcrunch beside it, as processes over a table
of command-line cases.

  ppunpack_test.py --program PPUNPACK --crunch TESTCRUNCH [--ppcrunch PPCRUNCH] [--wine]

Natively every case runs, and the -j, interruption and full-output checks
besides. With --wine both programs are Windows builds run under Wine (inside
the session of tools/wine-session.sh), and the cases marked for Windows run:
backslash paths with drive letters, and binary-clean standard streams.

Every case starts from a fresh copy of the same fixture folder and ends by
comparing the whole folder with what it should hold, so an output that
should not exist, a missing one, a wrong byte or a temporary file left
behind all fail the case.
"""

import argparse
import ctypes
import resource
import stat
import threading
import time
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def sample_text(seed, size):
    """Text-like bytes with repeats, so that the cruncher finds matches."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnop") for _ in range(rng.randint(2, 9)))
             for _ in range(200)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def binary_sample(size):
    """Every byte value, with the ones that text streams translate (CR, LF,
    Ctrl+Z, NUL) in runs and pairs."""
    unit = bytes(range(256)) + b"\r\n\n\r\x1a\x1a\x00\x00\r\r\n" * 8
    return (unit * (size // len(unit) + 1))[:size]


def windows_path(path):
    """The path as a Windows program under Wine sees it: drive Z: is the
    root, with backslashes."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tools:
    def __init__(self, program, crunch, wine):
        self.program, self.crunch_program, self.wine = program, crunch, wine

    def command(self, program, args):
        return ([os.environ.get("WINE_LOADER", "wine"), program] if self.wine else [program]) + list(args)

    def crunch(self, data, path):
        source = path + ".source"
        with open(source, "wb") as f:
            f.write(data)
        args = [windows_path(source), windows_path(path)] if self.wine else [source, path]
        subprocess.run(self.command(self.crunch_program, args), check=True,
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        os.remove(source)

    def run(self, args, cwd, stdin=None, stdout=subprocess.PIPE, limits=None, timeout=60,
            program=None):
        """(status, standard output, standard error) of one run. `stdin` is a
        file in `cwd`, or "tty" for a terminal; `stdout` may be "tty" or
        "full" (/dev/full) too, and then nothing is captured from it.
        `limits` are resource limits set in the child. A run that takes
        longer than `timeout` seconds is killed and fails the case."""
        opened = []
        try:
            if stdin == "tty" or stdout == "tty":
                leader, follower = os.openpty()
                opened += [leader, follower]
            if stdin == "tty":
                fin = follower
            else:
                fin = open(os.path.join(cwd, stdin) if stdin else os.devnull, "rb")
                opened.append(fin)
            if stdout == "tty":
                fout = follower
            elif stdout == "full":
                fout = open("/dev/full", "wb")
                opened.append(fout)
            else:
                fout = stdout

            def preexec():
                for resource_id, value in (limits or {}).items():
                    resource.setrlimit(resource_id, (value, value))
            env = dict(os.environ)
            if self.wine:
                env["LC_ALL"] = "C.UTF-8"
            try:
                done = subprocess.run(self.command(program or self.program, args), cwd=cwd,
                                      stdin=fin,
                                      stdout=fout, stderr=subprocess.PIPE, timeout=timeout,
                                      preexec_fn=preexec if limits else None, env=env)
            except subprocess.TimeoutExpired:
                raise AssertionError("%s did not end within %d s" % (args, timeout))
            out = done.stdout if fout is subprocess.PIPE else None
            return done.returncode, out, done.stderr.decode("utf-8", "replace")
        finally:
            for f in opened:
                if isinstance(f, int):
                    os.close(f)
                else:
                    f.close()


# The decrunched contents of the fixtures, by key.
CONTENT = {
    "A": sample_text(1, 40000),
    "B": sample_text(2, 7),
    "C": sample_text(3, 123457),
    "X": sample_text(4, 3000),
    "Y": sample_text(5, 70000),
    "Z": sample_text(6, 1),
    "BIN": binary_sample(50000),
}
PLAIN = b"a plain file, not crunched\n"

# The fixture folder: crunched files (by content key), plain files, a file
# whose size field has been raised (its stream runs out before the output is
# complete), and one that begins with "PP20" but is shorter than a header.
CRUNCHED = {
    "a.pp": "A", "b.pp": "B", "c.dat": "C", "-x.pp": "B", "bin.pp": "BIN",
    "tree/x.pp": "X", "tree/sub/y": "Y", "tree/sub/deeper/z.PP": "Z",
}
PLAINS = {"plain.txt": PLAIN, "plain.pp": PLAIN, "tree/sub/readme.txt": PLAIN,
          "short.pp": b"PP20\x09\x0a\x0c\x0d"}
WINDOWS_CRUNCHED = ("a.pp", "b.pp", "bin.pp", "tree/x.pp", "tree/sub/y",
                    "tree/sub/deeper/z.PP")


def damaged_image(image):
    size = int.from_bytes(image[-4:-1], "big") + 1000
    return image[:-4] + size.to_bytes(3, "big") + image[-1:]


def build_fixtures(tools, folder):
    """Crunches the fixtures into `folder`; returns {relative path: bytes}."""
    files = {}
    names = WINDOWS_CRUNCHED if tools.wine else CRUNCHED
    for name in names:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tools.crunch(CONTENT[CRUNCHED[name]], path)
        with open(path, "rb") as f:
            files[name] = f.read()
    files["damaged.pp"] = damaged_image(files["a.pp"])
    files.update(PLAINS)
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


def folder_contents(folder):
    """{relative path: bytes or ('link', target) or 'folder'} of every entry."""
    found = {}
    for root, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[rel] = "folder"
            elif stat.S_ISFIFO(os.stat(path).st_mode):
                found[rel] = "fifo"
            elif os.path.getsize(path) > 1 << 26:
                found[rel] = ("size", os.path.getsize(path))
            else:
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


def case(name, args, status=0, new=None, replaced=None, stderr=(), stdout=b"", stdin=None,
         setup=None, windows=False, check=None, limits=None, timeout=60, native=False,
         program="ppunpack"):
    """One row: `new` maps the files that must appear to their content keys
    (or bytes), `replaced` the fixtures whose bytes must change; `stderr` is
    the exact list of lines, `stdout` the exact bytes (a key, bytes, or a
    callable that checks them, or None with a terminal or a full device).
    `check(folder, wine)` asserts what the folder's bytes do not show;
    `limits` are resource limits for the run; `native` rows do not run
    under Wine even when `windows` is set. `program` is "ppunpack" or
    "ppcrunch". A crunched output, whose bytes are the cruncher's choice, is
    given as ("pp", content[, widths]): it must decrunch to the content and
    have those offset widths; a line of standard error may be a compiled
    pattern."""
    return dict(name=name, args=args, status=status, new=new or {}, replaced=replaced or {},
                stderr=list(stderr), stdout=stdout, stdin=stdin, setup=setup, windows=windows,
                check=check, limits=limits, timeout=timeout, native=native, program=program)


def make_file(rel, data):
    def setup(folder):
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path) or folder, exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return setup


def make_folder(rel):
    return lambda folder: os.makedirs(os.path.join(folder, rel))


def make_link(rel, target):
    return lambda folder: os.symlink(target, os.path.join(folder, rel))


def chain(*setups):
    def setup(folder):
        for s in setups:
            s(folder)
    return setup


def usage(reason):
    return ["ppunpack: " + reason, "Try 'ppunpack --help' for more."]


def list_line(name, fixture_bytes, decrunched):
    crunched = len(fixture_bytes)
    widths = " ".join(str(b) for b in fixture_bytes[4:8])
    ratio = "%5.3f" % (crunched / len(decrunched))
    return "%12d%12d  %s  %-15s %3d  %s" % (len(decrunched), crunched, ratio, widths,
                                            fixture_bytes[-1], name)


def copy_fixture(source, rel):
    def setup(folder):
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path) or folder, exist_ok=True)
        shutil.copyfile(os.path.join(folder, source), path)
    return setup


def set_mode_and_time(rel, mode, when):
    def setup(folder):
        os.chmod(os.path.join(folder, rel), mode)
        os.utime(os.path.join(folder, rel), (when, when))
    return setup


def has_mode_and_time(rel, mode, when):
    """The output's permission bits (natively) and modification time."""
    def check(folder, wine):
        info = os.stat(os.path.join(folder, rel))
        if not wine:
            assert stat.S_IMODE(info.st_mode) == mode, oct(info.st_mode)
        assert int(info.st_mtime) == when, info.st_mtime
    return check


def sparse_file(rel, head, size):
    def setup(folder):
        with open(os.path.join(folder, rel), "wb") as f:
            f.write(head)
            f.truncate(size)
    return setup


def make_fifo(rel, data=None):
    """A FIFO; with `data`, a writer that waits for a reader and writes it."""
    def setup(folder):
        path = os.path.join(folder, rel)
        os.mkfifo(path)
        if data is not None:
            source = os.path.join(folder, data)
            def write():
                with open(source, "rb") as f, open(path, "wb") as fifo:
                    fifo.write(f.read())
            threading.Thread(target=write, daemon=True).start()
    return setup


def many_copies(source, folder_rel, count):
    def setup(folder):
        os.makedirs(os.path.join(folder, folder_rel))
        for i in range(count):
            shutil.copyfile(os.path.join(folder, source),
                            os.path.join(folder, folder_rel, "f%03d.pp" % i))
    return setup


UNICODE_NAMES = ["файл", "文件", "🎵"]
# A folder path of more than 259 UTF-16 units below any case folder.
DEEP = "/".join(["d" * 90, "e" * 90, "f" * 90])
SPARSE_SIZE = 5 << 30


HEADING = "  decrunched    crunched  ratio  widths       skip  name"
EXISTS = "ppunpack: a.pp: a exists; -f replaces it"
OLD = b"old contents\n"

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
    case("folder without -r", ["tree"], status=1,
         stderr=["ppunpack: tree: is a folder; -r decrunches what it holds"]),
    # -t and -l.
    case("-t writes nothing and says nothing of sound files",
         ["-t", "a.pp", "damaged.pp", "c.dat"], status=1,
         stderr=["ppunpack: damaged.pp: damaged data"]),
    case("-t -v says OK", ["-tv", "a.pp", "c.dat"], stdout=b"a.pp: OK\nc.dat: OK\n"),
    case("-t -q", ["-tq", "a.pp"]),
    case("-t on standard input", ["--test", "-v"], stdin="c.dat", stdout=b"(stdin): OK\n"),
    case("-l", ["-l", "a.pp", "c.dat"],
         stdout=lambda f: "\n".join([HEADING, list_line("a.pp", f["a.pp"], CONTENT["A"]),
                                     list_line("c.dat", f["c.dat"], CONTENT["C"]),
                                     totals_line(f, ["a.pp", "c.dat"]), ""]).encode()),
    case("-l of one file has no totals", ["--list", "-q", "b.pp"],
         stdout=lambda f: (list_line("b.pp", f["b.pp"], CONTENT["B"]) + "\n").encode()),
    case("-l with a failure", ["-l", "plain.txt"], status=1, stdout=(HEADING + "\n").encode(),
         stderr=["ppunpack: plain.txt: not a crunched file"]),
    # -r.
    case("-r", ["-r", "tree"],
         new={"tree/x": "X", "tree/sub/y.out": "Y", "tree/sub/deeper/z": "Z"}, windows=True),
    case("-r -v names what it passes over", ["-r", "-v", "-t", "tree"],
         stdout=b"tree/sub/deeper/z.PP: OK\ntree/sub/y: OK\ntree/x.pp: OK\n",
         stderr=["ppunpack: tree/sub/readme.txt: not a crunched file, passed over"]),
    case("-r with -o", ["-r", "-o", "out", "tree", "a.pp"], setup=make_folder("out"),
         new={"out": "folder", "out/x": "X", "out/y.out": "Y", "out/z": "Z", "out/a": "A"},
         windows=True),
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
         stderr=usage("invalid number of jobs 'two'")),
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
    case("a run never replaces an output it wrote", ["-f", "-r", "-o", "out", "t"], status=1,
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
                 % (HEADING, 0, SPARSE_SIZE, "9 10 12 13", 0)).encode()),
    case("a file too long to be crunched is refused from its length", ["h.pp", "b.pp"],
         setup=sparse_file("h.pp", b"PP20\x09\x0a\x0c\x0d", SPARSE_SIZE), timeout=20,
         status=1, new={"b": "B"}, stderr=["ppunpack: h.pp: too large to be a crunched file"]),
    case("a FIFO is refused, not waited on", ["f.pp", "b.pp"], setup=make_fifo("f.pp"),
         timeout=20, status=1, new={"b": "B"}, stderr=["ppunpack: f.pp: not a regular file"]),
    case("-c reads a FIFO given by name", ["-c", "g.pp"], setup=make_fifo("g.pp", "a.pp"),
         timeout=20, stdout="A"),
    case("-l reads a FIFO given by name", ["-l", "-q", "g.pp"], setup=make_fifo("g.pp", "b.pp"),
         timeout=20,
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
    case("a symbolic link named as a source is not followed", ["l.pp"], status=1,
         setup=make_link("l.pp", "a.pp"),
         stderr=["ppunpack: l.pp: is a symbolic link; -f follows it"]),
    case("-f follows it", ["-f", "l.pp"], setup=make_link("l.pp", "a.pp"), new={"l": "A"}),
    # The habits of gzip and xz.
    case("-d and -k change nothing", ["-dk", "--decompress", "--keep", "a.pp"], new={"a": "A"}),
    case("a unique prefix names a long option", ["--stdo", "--verb", "b.pp"], stdout="B",
         stderr=["ppunpack: b.pp: {crunched} -> 7 bytes, standard output"]),
    case("an ambiguous prefix is refused by name", ["--ver", "a.pp"], status=1,
         stderr=usage("option '--ver' is ambiguous: '--verbose', '--version'")),
    case("an output that is a folder is not replaced", ["-f", "a.pp"], status=1,
         setup=make_folder("a"), new={"a": "folder"},
         stderr=["ppunpack: a.pp: a is a folder; not replaced"], windows=True),
    case("--help to a full device fails", ["--help"], stdout="full", status=1,
         stderr=["ppunpack: (stdout): cannot write standard output: No space left on device"]),
    case("--version to a full device fails", ["-V"], stdout="full", status=1,
         stderr=["ppunpack: (stdout): cannot write standard output: No space left on device"]),
    case("-l keeps the ratio five wide", ["-lq", "tree/sub/deeper/z.PP"],
         stdout=lambda f: ("%12d%12d  %5.2f  %-15s %3d  tree/sub/deeper/z.PP\n"
                           % (1, len(f["tree/sub/deeper/z.PP"]), len(f["tree/sub/deeper/z.PP"]),
                              "9 10 12 13", f["tree/sub/deeper/z.PP"][-1])).encode()),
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
    crunch_case("-v gives sizes, ratio and widths", ["-v", "plain.txt"],
                new={"plain.txt.pp": ("pp", PLAIN)},
                stderr=[re.compile(r"ppcrunch: plain\.txt: 27 -> \d+ bytes, ratio \d\.\d{3}, "
                                   r"9 10 12 13, plain\.txt\.pp$")]),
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


def totals_line(fixtures, names):
    crunched = sum(len(fixtures[n]) for n in names)
    decrunched = sum(len(CONTENT[CRUNCHED[n]]) for n in names)
    return "%12d%12d  %5.3f  %-15s %3s  %d files" % (decrunched, crunched,
                                                     crunched / decrunched, "", "", len(names))


def content_of(value):
    if isinstance(value, str) and value in CONTENT:
        return CONTENT[value]
    return value


class CommandLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tools = Tools(ARGS.program, ARGS.crunch, ARGS.wine)
        cls.root = tempfile.mkdtemp(prefix="ppunpack-test-")
        cls.template = os.path.join(cls.root, "template")
        os.makedirs(cls.template)
        cls.fixtures = build_fixtures(cls.tools, cls.template)
        cls.counter = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def fresh_folder(self):
        type(self).counter += 1
        folder = os.path.join(self.root, "case%d" % self.counter)
        shutil.copytree(self.template, folder, symlinks=True)
        return folder

    def expected_stderr(self, row):
        lines = []
        for line in row["stderr"]:
            # The crunched size in -v notes comes from the fixture.
            if isinstance(line, re.Pattern):
                lines.append(line)
                continue
            if "{crunched}" in line:
                name = line.split(": ")[1]
                line = line.replace("{crunched}", str(len(self.fixtures[name])))
            if self.tools.wine:
                line = line.replace("/", "\\")
            lines.append(line)
        return lines

    def check_crunched(self, image, want):
        """`image` decrunches (through ppunpack) to want[1], with the offset
        widths want[2] when given."""
        content = want[1](self.fixtures) if callable(want[1]) else content_of(want[1])
        path = os.path.join(self.root, "image-%d.pp" % self.counter)
        with open(path, "wb") as f:
            f.write(image)
        try:
            status, out, err = self.tools.run(["-c", windows_path(path) if self.tools.wine
                                               else path], self.root)
        finally:
            os.remove(path)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, content)
        self.assertEqual(len(image) % 4, 0)
        if len(want) > 2:
            self.assertEqual(" ".join(str(b) for b in image[4:8]), want[2])

    def check_row(self, row):
        folder = self.fresh_folder()
        if row["setup"]:
            row["setup"](folder)
        before = folder_contents(folder)
        separator = "\\" if self.tools.wine else "/"
        args = [a.replace("{W}", windows_path(folder)).replace("{S}", separator)
                for a in row["args"]]
        stdout = row["stdout"] if row["stdout"] in ("tty", "full") else subprocess.PIPE
        program = ARGS.ppcrunch if row["program"] == "ppcrunch" else None
        status, out, err = self.tools.run(args, folder, stdin=row["stdin"], stdout=stdout,
                                          limits=row["limits"], timeout=row["timeout"],
                                          program=program)

        self.assertEqual(status, row["status"], err)
        got_lines, want_lines = err.splitlines(), self.expected_stderr(row)
        self.assertEqual(len(got_lines), len(want_lines), err)
        for got, want in zip(got_lines, want_lines):
            if isinstance(want, re.Pattern):
                self.assertRegex(got, want)
            else:
                self.assertEqual(got, want)
        want_out = row["stdout"]
        if want_out in ("tty", "full"):
            want_out = None
        elif callable(want_out):
            want_out = want_out(self.fixtures)
            if want_out.startswith(b"Usage:"):
                out = out[:len(want_out)]
        if isinstance(want_out, tuple):
            self.check_crunched(out, want_out)
        else:
            self.assertEqual(out, content_of(want_out))

        expected = dict(before)
        for rel, value in list(row["new"].items()) + list(row["replaced"].items()):
            expected[rel] = content_of(value)
        found = folder_contents(folder)
        for rel, value in expected.items():
            if isinstance(value, tuple) and value[0] == "pp" and isinstance(found.get(rel), bytes):
                self.check_crunched(found[rel], value)
                found[rel] = value
        self.assertEqual(found, expected)
        if row["check"]:
            row["check"](folder, self.tools.wine)

    def test_table(self):
        for row in CASES + CRUNCH_CASES:
            if self.tools.wine and (not row["windows"] or row["native"]):
                continue
            if row["program"] == "ppcrunch" and not ARGS.ppcrunch:
                continue
            if not self.tools.wine and row["windows"] and "{W}" in "".join(row["args"]):
                continue
            with self.subTest(row["name"]):
                self.check_row(row)


class NativeOnlyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if ARGS.wine:
            raise unittest.SkipTest("native only")
        cls.tools = Tools(ARGS.program, ARGS.crunch, False)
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
        # 32 files of 8 MiB with as many jobs, and a reader that starts late:
        # what waits for standard output stays a few images, not all 32.
        folder, names, big = self.big_files("held", 32)
        env = dict(os.environ, ASAN_OPTIONS="quarantine_size_mb=0:" + os.environ.get("ASAN_OPTIONS", ""))
        process = subprocess.Popen([self.tools.program, "-c", "-j", "32"] + names, cwd=folder,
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
        folder = os.path.join(self.root, "interrupt")
        out = os.path.join(folder, "out")
        os.makedirs(out)
        big = sample_text(7, 8 * 1024 * 1024)
        self.tools.crunch(big, os.path.join(folder, "big0.pp"))
        names = ["big%d.pp" % i for i in range(16)]
        for name in names[1:]:
            shutil.copyfile(os.path.join(folder, "big0.pp"), os.path.join(folder, name))

        libc = ctypes.CDLL(None, use_errno=True)
        in_cloexec, in_create = 0o2000000, 0x100
        watch = libc.inotify_init1(in_cloexec)
        self.assertGreaterEqual(watch, 0)
        try:
            self.assertGreaterEqual(libc.inotify_add_watch(watch, out.encode(), in_create), 0)
            # Interrupts ignored by a background shell are restored for the
            # program, as a terminal would have them.
            process = subprocess.Popen(
                [self.tools.program, "-j", "4", "-o", "out"] + names, cwd=folder,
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


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--crunch", required=True)
    parser.add_argument("--ppcrunch", help="the real cruncher, for its rows")
    parser.add_argument("--wine", action="store_true")
    ARGS, rest = parser.parse_known_args()
    ARGS.program, ARGS.crunch = os.path.abspath(ARGS.program), os.path.abspath(ARGS.crunch)
    if ARGS.ppcrunch:
        ARGS.ppcrunch = os.path.abspath(ARGS.ppcrunch)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
