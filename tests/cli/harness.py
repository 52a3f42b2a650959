#!/usr/bin/env python3
"""What the command-line tests of ppunpack and ppcrunch share: the tools run
as processes, the fixture folder, the table's row form and the check of one
row.

Every row starts from a fresh copy of the same fixture folder and ends by
comparing the whole folder with what it should hold, so an output that
should not exist, a missing one, a wrong byte or a temporary file left
behind all fail the case. With --wine the programs are Windows builds run
under Wine (inside the session of tools/wine-session.sh), and the rows
marked for Windows run; what Wine itself writes on standard error (its
errors, the exceptions it dispatches, its loader's messages) is kept apart
from the program's lines and told with the status when a check fails. With
--row TEXT only the rows whose names hold TEXT run, and a TEXT that names
none fails.
"""

import argparse
import os
import random
import re
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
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


# What Wine itself writes on a program's standard error: its debug channels
# ("0024:err:module:...", with +pid "0020:0024:err:...", and before the
# first thread "err:virtual:..."), its loader's and its client's messages.
WINE_LINE = re.compile(r"([0-9a-f]{4}:){0,2}(err|fixme|warn|trace):[\w-]*:|wine: |wine client error")
# Wine's channels for the runs: its errors and the exceptions it dispatches,
# not its notes on what it leaves unimplemented. VORMEX_WINEDEBUG replaces
# them, to look closer at a failure.
WINE_DEBUG = "fixme-all,+seh"


class Ran(tuple):
    """(status, standard output, standard error) of one run, standard error
    without Wine's own lines; `wine` holds those, for the failure's story."""

    def __new__(cls, status, out, err, wine=""):
        ran = super().__new__(cls, (status, out, err))
        ran.wine = wine
        return ran

    def story(self):
        """The status and both parts of standard error, for a failure message."""
        status = self[0]
        told = ("killed by signal %d" % -status if status < 0 else "status %d" % status)
        told += ", standard error %r" % self[2]
        if self.wine:
            told += ", Wine wrote:\n" + self.wine
        return told


def split_wine_lines(text):
    """(the program's lines, Wine's lines) of a standard error under Wine."""
    own, wine = [], []
    for line in text.splitlines(keepends=True):
        (wine if WINE_LINE.match(line) else own).append(line)
    return "".join(own), "".join(wine)


class Tools:
    def __init__(self, program, crunch, wine):
        self.program, self.crunch_program, self.wine = program, crunch, wine

    def command(self, program, args):
        return ([os.environ.get("WINE_LOADER", "wine"), program] if self.wine else [program]) + list(args)

    def environment(self, extra=None):
        env = dict(os.environ, **(extra or {}))
        if self.wine:
            env["LC_ALL"] = "C.UTF-8"
            env["WINEDEBUG"] = os.environ.get("VORMEX_WINEDEBUG", WINE_DEBUG)
        return env

    def finished(self, returncode, out, stderr):
        """The Ran of a run that ended: its status, its standard output and
        the bytes of its standard error."""
        err = stderr.decode("utf-8", "replace")
        wine = ""
        if self.wine:
            err, wine = split_wine_lines(err)
        return Ran(returncode, out, err, wine)

    def crunch(self, data, path):
        source = path + ".source"
        with open(source, "wb") as f:
            f.write(data)
        args = [windows_path(source), windows_path(path)] if self.wine else [source, path]
        done = subprocess.run(self.command(self.crunch_program, args), stdout=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              env=self.environment())
        if done.returncode != 0:
            raise AssertionError("the test cruncher on %s: %s"
                                 % (source, self.finished(done.returncode, None,
                                                          done.stderr).story()))
        os.remove(source)

    def run(self, args, cwd, stdin=None, stdout=subprocess.PIPE, limits=None, timeout=60,
            program=None, environment=None):
        """The Ran of one run: its status, standard output and standard
        error (with Wine's own lines apart). `stdin` is a file in `cwd`, or
        "tty" for a terminal; `stdout` may be "tty" or "full" (/dev/full)
        too, and then nothing is captured from it. `limits` are resource
        limits set in the child, `environment` variables added to its
        environment. A run that takes longer than `timeout` seconds is
        killed and fails the case."""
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
            try:
                done = subprocess.run(self.command(program or self.program, args), cwd=cwd,
                                      stdin=fin,
                                      stdout=fout, stderr=subprocess.PIPE, timeout=timeout,
                                      preexec_fn=preexec if limits else None,
                                      env=self.environment(environment))
            except subprocess.TimeoutExpired:
                raise AssertionError("%s did not end within %d s" % (args, timeout))
            return self.finished(done.returncode,
                                 done.stdout if fout is subprocess.PIPE else None, done.stderr)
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
         program="ppunpack", sanitized=True, environment=None):
    """One row: `new` maps the files that must appear to their content keys
    (or bytes), `replaced` the fixtures whose bytes must change; `stderr` is
    the exact list of lines, `stdout` the exact bytes (a key, bytes, or a
    callable that checks them, or None with a terminal or a full device).
    `check(folder, wine)` asserts what the folder's bytes do not show;
    `limits` are resource limits for the run and `environment` variables
    added to its environment; `native` rows do not run
    under Wine even when `windows` is set, `sanitized` False ones not in the
    sanitizer build (whose shadow memory no address-space limit allows). `program` is "ppunpack" or
    "ppcrunch". A crunched output, whose bytes are the cruncher's choice, is
    given as ("pp", content[, widths]): it must decrunch to the content and
    have those offset widths; a line of standard error may be a compiled
    pattern."""
    return dict(name=name, args=args, status=status, new=new or {}, replaced=replaced or {},
                stderr=list(stderr), stdout=stdout, stdin=stdin, setup=setup, windows=windows,
                check=check, limits=limits, timeout=timeout, native=native, program=program,
                sanitized=sanitized, environment=environment)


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
    """The setups in turn; the checks that they return, as one."""
    def setup(folder):
        checks = [c for c in (s(folder) for s in setups) if callable(c)]
        if not checks:
            return None
        def check_all(timeout):
            for c in checks:
                c(timeout)
        return check_all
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


def make_fifo(rel, data=None, delay=0):
    """A FIFO; with `data`, a writer that waits for a reader and writes it,
    or that opens it only `delay` seconds after the setup. The setup returns
    the check, made when the run has ended, that the writer came while the
    program read and wrote it all: a writer is part of its case and never
    outlives it."""
    def setup(folder):
        path = os.path.join(folder, rel)
        os.mkfifo(path)
        if data is None:
            return None
        with open(os.path.join(folder, data), "rb") as f:
            payload = f.read()
        state = {"opened": False, "error": None}

        def write():
            try:
                time.sleep(delay)
                with open(path, "wb") as fifo:
                    state["opened"] = True
                    fifo.write(payload)
            except OSError as error:
                state["error"] = error
        writer = threading.Thread(target=write, daemon=True)
        writer.start()

        def written(timeout):
            # A program that read to the end of the FIFO saw its writer
            # close it, so the writer had opened it first.
            if not state["opened"]:
                # A reader of our own lets the writer (still waiting, or
                # blocked in its open) end with its case.
                fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                try:
                    while writer.is_alive():
                        writer.join(0.01)
                        try:
                            os.read(fd, 1 << 16)
                        except BlockingIOError:
                            pass
                finally:
                    os.close(fd)
                raise AssertionError("the run ended before the writer of %s came" % rel)
            writer.join(timeout)
            if writer.is_alive() or state["error"] is not None:
                raise AssertionError("the writer of %s did not write it all: %r"
                                     % (rel, state["error"]))
        return written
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

def totals_line(fixtures, names):
    crunched = sum(len(fixtures[n]) for n in names)
    decrunched = sum(len(CONTENT[CRUNCHED[n]]) for n in names)
    return "%12d%12d  %5.3f  %-15s %3s  %d files" % (decrunched, crunched,
                                                     crunched / decrunched, "", "", len(names))


def content_of(value):
    if isinstance(value, str) and value in CONTENT:
        return CONTENT[value]
    return value


class TableTest:
    """The table of a program; a test class is it and unittest.TestCase."""
    cases = []  # the rows of the program under test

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
            ran = self.tools.run(["-c", windows_path(path) if self.tools.wine else path],
                                 self.root)
        finally:
            os.remove(path)
        status, out, err = ran
        self.assertEqual(status, 0, ran.story())
        self.assertEqual(out, content)
        self.assertEqual(len(image) % 4, 0)
        if len(want) > 2:
            self.assertEqual(" ".join(str(b) for b in image[4:8]), want[2])

    def check_row(self, row):
        folder = self.fresh_folder()
        # A setup may return a check of what it started (a FIFO's writer).
        started = row["setup"](folder) if row["setup"] else None
        before = folder_contents(folder)
        separator = "\\" if self.tools.wine else "/"
        args = [a.replace("{W}", windows_path(folder)).replace("{S}", separator)
                for a in row["args"]]
        stdout = row["stdout"] if row["stdout"] in ("tty", "full") else subprocess.PIPE
        program = ARGS.ppcrunch if row["program"] == "ppcrunch" else None
        try:
            ran = self.tools.run(args, folder, stdin=row["stdin"], stdout=stdout,
                                 limits=row["limits"], timeout=row["timeout"], program=program,
                                 environment=row["environment"])
            self.check_outcome(row, folder, before, ran)
        finally:
            # After the other checks, so that a wrong status is told first; a
            # writer that the run left waiting ends here too.
            if callable(started):
                started(row["timeout"])

    def check_outcome(self, row, folder, before, ran):
        """The status, standard error, output and folder after the run."""
        status, out, err = ran
        self.assertEqual(status, row["status"], ran.story())
        got_lines, want_lines = err.splitlines(), self.expected_stderr(row)
        self.assertEqual(len(got_lines), len(want_lines), ran.story())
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
        chosen = 0
        for row in self.cases:
            if ARGS.row and ARGS.row not in row["name"]:
                continue
            if self.tools.wine and (not row["windows"] or row["native"]):
                continue
            if row["program"] == "ppcrunch" and not ARGS.ppcrunch:
                continue
            if ARGS.sanitized and not row["sanitized"]:
                continue
            if not self.tools.wine and row["windows"] and "{W}" in "".join(row["args"]):
                continue
            chosen += 1
            with self.subTest(row["name"]):
                self.check_row(row)
        if ARGS.row:
            self.assertGreater(chosen, 0, "no row of this build's table is named like %r" % ARGS.row)



def main(extra_args=()):
    """Parses the tools' paths and runs the unittest classes of `__main__`."""
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="ppunpack")
    parser.add_argument("--crunch", required=True, help="the test cruncher")
    parser.add_argument("--ppcrunch", help="the real cruncher, for its rows")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--sanitized", action="store_true",
                        help="the programs are built with the sanitizers")
    parser.add_argument("--row", help="run only the table's rows whose names hold this text")
    ARGS, rest = parser.parse_known_args()
    ARGS.program, ARGS.crunch = os.path.abspath(ARGS.program), os.path.abspath(ARGS.crunch)
    if ARGS.ppcrunch:
        ARGS.ppcrunch = os.path.abspath(ARGS.ppcrunch)
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
