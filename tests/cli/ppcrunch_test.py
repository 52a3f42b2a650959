#!/usr/bin/env python3
"""Runs the real ppcrunch as a process over a table of command-line cases,
on the fixtures of harness.py; its crunched outputs are checked by
decrunching them with ppunpack.

  ppcrunch_test.py --program PPUNPACK --crunch TESTCRUNCH --ppcrunch PPCRUNCH [--wine]
"""

import os
import random
import shutil
import tempfile
import threading
import re
import resource
import subprocess
import unittest

import harness
from harness import *  # noqa: F401,F403 the row builders and fixtures

OLD = b"old contents\n"
# Text whose smallest table is none of the five.
TABLE_TEXT = sample_text(21, 60000)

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
                                    "(fast, mediocre, good, very-good, best or auto)")),
] + [
    # Tables beyond the five: explicit ones across the range, falling and
    # equal ones, each decrunched back by ppunpack.
    crunch_case("--widths=%s -%d" % (widths, level), ["--widths=" + widths, "-%d" % level, "t"],
                setup=make_file("t", TABLE_TEXT),
                new={"t.pp": ("pp", TABLE_TEXT, widths.replace(",", " "))}, windows=level == 9)
    for widths, level in [("1,1,1,1", 9), ("16,16,16,16", 9), ("13,11,9,1", 9),
                          ("8,13,11,16", 9), ("8,13,11,16", 1), ("4,8,13,16", 4),
                          ("12,12,12,12", 7)]
] + [
    crunch_case("-w %s is refused" % bad, ["-w", bad, "plain.txt"], status=1,
                stderr=crunch_usage("bad widths '%s' (four widths of 1 to 16 separated by "
                                    "commas, such as 8,10,12,16)" % bad),
                windows=bad == "17,10,12,13")
    for bad in ["0,10,12,13", "17,10,12,13", "9,10,12", "9,10,12,13,14", "a,b,c,d", "9,,12,13",
                "9 10 12 13", ""]
] + [
    crunch_case("the later of -w and -e counts", ["-w", "8,13,11,16", "-e", "good", "t"],
                setup=make_file("t", TABLE_TEXT), new={"t.pp": ("pp", TABLE_TEXT, "9 10 11 11")}),
    crunch_case("-e auto finds a table beyond the five and says so under -v",
                ["-v", "-e", "auto", "t"], setup=make_file("t", TABLE_TEXT),
                new={"t.pp": ("pp", TABLE_TEXT)},
                stderr=[re.compile(r"ppcrunch: t: 60000 -> \d+ bytes, ratio \d\.\d{3}, "
                                   r"not standard \d+ \d+ \d+ \d+ \(best 9 10 12 13: \d+ bytes, "
                                   r"-\d+\.\d%\), t\.pp$")], windows=True),
    crunch_case("-e auto at level 1", ["-e", "auto", "-1", "-c", "t"],
                setup=make_file("t", TABLE_TEXT), stdout=("pp", TABLE_TEXT)),
    crunch_case("-e auto on an empty source", ["-e", "auto", "empty"],
                setup=make_file("empty", b""), new={"empty.pp": ("pp", b"")}),
    crunch_case("--widths -v names the table not standard",
                ["-v", "--widths", "8,13,11,16", "plain.txt"],
                new={"plain.txt.pp": ("pp", PLAIN, "8 13 11 16")},
                stderr=[re.compile(r"ppcrunch: plain\.txt: 27 -> \d+ bytes, ratio \d\.\d{3}, "
                                   r"not standard 8 13 11 16 \(best 9 10 12 13: \d+ bytes, "
                                   r"[+-]\d+\.\d%\), plain\.txt\.pp$")]),
    crunch_case("-v gives sizes, ratio and table", ["-v", "plain.txt"],
                new={"plain.txt.pp": ("pp", PLAIN)},
                stderr=[re.compile(r"ppcrunch: plain\.txt: 27 -> \d+ bytes, ratio \d\.\d{3}, "
                                   r"best 9 10 12 13, plain\.txt\.pp$")]),
    crunch_case("a crunched source is passed over with a warning", ["a.pp", "plain.txt"],
                status=2,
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
    crunch_case("a run never replaces an output it wrote",
                ["-o", "out", "t{S}disk1{S}readme", "t{S}disk2{S}readme"], status=1,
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
    crunch_case("--decompress is -d too", ["--decompress", "a.pp", "-o", "out"],
                setup=make_folder("out"), new={"out": "folder", "out/a": "A"}, windows=True),
    crunch_case("--decrunch and a prefix of both", ["--decrunch", "b.pp", "--dec"],
                new={"b": "B"}, windows=True),
    crunch_case("-k and --keep change nothing", ["-k", "--keep", "plain.txt"],
                new={"plain.txt.pp": ("pp", PLAIN)}),
    crunch_case("a unique prefix names a long option", ["--std", "--eff=fast", "plain.txt"],
                stdout=("pp", PLAIN, "9 9 9 9"), windows=True),
    crunch_case("an ambiguous prefix is refused by name", ["--f", "plain.txt"], status=1,
                stderr=crunch_usage("option '--f' is ambiguous: '--force', '--fast'")),
    crunch_case("options after the file", ["plain.txt", "-e", "fast", "-c"],
                stdout=("pp", PLAIN, "9 9 9 9"), windows=True),
    crunch_case("-- makes a word after it a file", ["-c", "--", "-1"], setup=make_file("-1", PLAIN),
                stdout=("pp", PLAIN, "9 10 12 13")),
    crunch_case("-t and -v", ["-tv", "a.pp", "damaged.pp"], status=1,
                stderr=["a.pp: OK", "ppcrunch: damaged.pp: damaged data"]),
    crunch_case("-l", ["-lq", "b.pp"],
                stdout=lambda f: (list_line("b.pp", f["b.pp"], CONTENT["B"]) + "\n").encode()),
    crunch_case("-h", ["-h"], stdout=lambda f: b"Usage: ppcrunch [OPTION]... [FILE]...\n"),
    crunch_case("--version", ["--vers"], stdout=b"ppcrunch (vormex) 0.0.1\n"),
    # A crunched file holds one file.
    crunch_case("-c with two files is refused before anything is written",
                ["-c", "plain.txt", "tree/sub/readme.txt"], status=1,
                stderr=crunch_usage("-c takes one file: a crunched file holds one"),
                windows=True),
    crunch_case("-r -c over a tree is refused", ["-r", "-c", "tree"], status=1,
                stderr=crunch_usage("-c takes one file: a crunched file holds one")),
    crunch_case("-r -c over a folder of one file", ["-r", "-c", "one"],
                setup=make_file("one/only", PLAIN), stdout=("pp", PLAIN)),
    # Sizes come from reading, not from the file's stated length.
    crunch_case("a file that states no length is read to its end", ["-c", "/proc/version"],
                stdout=("pp", lambda f: open("/proc/version", "rb").read())),
    # The output's folder is checked before any work: the crunch of the
    # source would fail for want of memory, so a crunch tried first shows.
    crunch_case("a missing -o folder is reported before the work",
                ["-o", "none", "big.txt"], setup=make_file("big.txt", sample_text(9, 4 << 20)),
                limits={resource.RLIMIT_AS: 96 << 20}, status=1, sanitized=False,
                stderr=["ppcrunch: big.txt: cannot write none/big.txt.pp: "
                        "No such file or directory"]),
    crunch_case("an -o that is a file is reported before the work",
                ["-o", "plain.txt", "big.txt"], setup=make_file("big.txt", sample_text(9, 4 << 20)),
                limits={resource.RLIMIT_AS: 96 << 20}, status=1, sanitized=False,
                stderr=["ppcrunch: big.txt: cannot write plain.txt/big.txt.pp: Not a directory"]),
    # A FIFO under -c waits for its writer.
    crunch_case("-c waits for a FIFO's writer", ["-c", "g"],
                setup=make_fifo("g", "plain.txt", delay=1.0), timeout=20, stdout=("pp", PLAIN)),
    # Options as gzip and xz have them.
    crunch_case("--fast and --best", ["--fast", "-o", "f", "plain.txt"],
                setup=make_folder("f"), new={"f": "folder", "f/plain.txt.pp": ("pp", PLAIN)}),
    crunch_case("-S gives another suffix", ["-S", ".xx", "plain.txt"],
                new={"plain.txt.xx": ("pp", PLAIN)}, windows=True),
    crunch_case("-M takes sizes and shares", ["-M", "100MiB", "--memlimit=50%", "-M1GiB",
                                             "--memlimit", "123456", "plain.txt"],
                new={"plain.txt.pp": ("pp", PLAIN)}, windows=True),
    crunch_case("a bad memory limit", ["-M", "10XB", "plain.txt"], status=1,
                stderr=crunch_usage("invalid memory limit '10XB'")),
    crunch_case("a share over 100% is refused", ["-M", "101%", "plain.txt"], status=1,
                stderr=crunch_usage("invalid memory limit '101%'")),
    crunch_case("-T spreads the threads over files", ["-T", "3", "plain.txt",
                                                       "tree/sub/readme.txt"],
                new={"plain.txt.pp": ("pp", PLAIN), "tree/sub/readme.txt.pp": ("pp", PLAIN)}, windows=True),
    crunch_case("-r -o keeps the tree's layout", ["-r", "-o", "out", "t"],
                setup=chain(make_file("t/disk1/readme", PLAIN), make_file("t/disk2/readme", OLD),
                            make_folder("out")),
                new={"out": "folder", "out/disk1": "folder", "out/disk1/readme.pp": ("pp", PLAIN),
                     "out/disk2": "folder", "out/disk2/readme.pp": ("pp", OLD)}, windows=True),
    crunch_case("a Unicode name", ["Ő"], setup=make_file("Ő", PLAIN),
                new={"Ő.pp": ("pp", PLAIN)}, windows=True),
]



class PpcrunchTable(TableTest, unittest.TestCase):
    cases = CRUNCH_CASES


class PpcrunchNative(unittest.TestCase):
    """What the table cannot show: files that change, memory limits, a
    terminal."""

    @classmethod
    def setUpClass(cls):
        if harness.ARGS.wine or not harness.ARGS.ppcrunch:
            raise unittest.SkipTest("native only")
        cls.tools = Tools(harness.ARGS.program, harness.ARGS.crunch, False)
        cls.root = tempfile.mkdtemp(prefix="ppcrunch-native-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def crunch(self, args, cwd=None, **fields):
        return self.tools.run(args, cwd or self.root, program=harness.ARGS.ppcrunch, **fields)

    def decrunch(self, image):
        path = os.path.join(self.root, "check.pp")
        with open(path, "wb") as f:
            f.write(image)
        status, out, err = self.tools.run(["-c", path], self.root)
        self.assertEqual(status, 0, err)
        return out

    def test_metadata_that_cannot_be_given_is_a_warning(self):
        # A user who may not give the output the source's group: the output
        # is written all the same, the run says so and ends with status 2,
        # as xz does. Only root can make such a user here.
        if os.geteuid() != 0:
            self.skipTest("needs root to run as another user")
        os.chmod(self.root, 0o755)  # mkdtemp's folder is its owner's alone
        folder = os.path.join(self.root, "foreign")
        os.makedirs(folder)
        os.chmod(folder, 0o777)
        source = os.path.join(folder, "a.txt")
        with open(source, "wb") as f:
            f.write(b"a file of another user's group\n" * 40)
        os.chown(source, 0, 0)
        os.chmod(source, 0o644)
        nobody = 65534

        def as_nobody():
            os.setgroups([])
            os.setgid(nobody)
            os.setuid(nobody)
        for flags, message in (([], True), (["-q"], False)):
            if os.path.exists(source + ".pp"):
                os.remove(source + ".pp")
            done = subprocess.run([harness.ARGS.ppcrunch] + flags + [source], cwd=folder,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  preexec_fn=as_nobody, timeout=60)
            err = done.stderr.decode("utf-8", "replace")
            self.assertEqual(done.returncode, 2, err)
            self.assertEqual("the source's group" in err, message, err)
            with open(source + ".pp", "rb") as f:
                self.assertEqual(self.decrunch(f.read()), b"a file of another user's group\n" * 40)
            self.assertEqual(os.stat(source + ".pp").st_mode & 0o777, 0o644)

    def acl_source(self, folder):
        """A source with an access ACL that stat shows as 0640 (the group
        digit is the mask) while its owning group may not read it: owner rw,
        user nobody r, owning group nothing, mask r, other nothing. Also its
        crunched form, which ppunpack decrunches, with the same ACL."""
        if shutil.which("setfacl") is None or shutil.which("getfacl") is None:
            self.skipTest("setfacl and getfacl are not installed (the acl package)")
        os.makedirs(folder)
        source = os.path.join(folder, "a.txt")
        with open(source, "wb") as f:
            f.write(sample_text(31, 30000))
        status, image, err = self.crunch(["-c", source])
        self.assertEqual(status, 0, err)
        with open(source + ".image", "wb") as f:
            f.write(image)
        for path in (source, source + ".image"):
            os.chmod(path, 0o600)
            done = subprocess.run(["setfacl", "-m", "u:nobody:r,g::-,o::-", path],
                                  capture_output=True)
            if done.returncode != 0:
                self.skipTest("no ACLs in %s: %s" % (folder, done.stderr.decode().strip()))
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
        return source

    def acl_of(self, path):
        done = subprocess.run(["getfacl", "-c", "-p", path], capture_output=True, check=True)
        return done.stdout.decode()

    def test_a_sources_access_acl_goes_to_its_output(self):
        # As cp -p and rsync -A keep it: the owning group that the ACL kept
        # out stays out, and the named user keeps reading.
        source = self.acl_source(os.path.join(self.root, "acl"))
        want = self.acl_of(source)
        self.assertIn("group::---", want)
        rows = [("ppcrunch", harness.ARGS.ppcrunch, [source], source + ".pp"),
                ("ppunpack", harness.ARGS.program, ["-S", ".image", source + ".image"],
                 source)]
        for label, program, args, output in rows:
            with self.subTest(label):
                if label == "ppunpack":
                    os.rename(source, source + ".kept")
                status, _, err = self.tools.run(args, self.root, program=program)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.acl_of(output), want)
                self.assertEqual(os.stat(output).st_mode & 0o777, 0o640)

    def test_an_acl_that_cannot_be_given_narrows_the_group_and_warns(self):
        # Into a file system without ACLs (ramfs): the output's group digit
        # is what the ACL gave the owning group (nothing), not the mask, and
        # the run warns and ends with 2, as for a group that cannot be
        # given.
        if os.geteuid() != 0:
            self.skipTest("needs root to mount a file system without ACLs")
        source = self.acl_source(os.path.join(self.root, "acl-narrowed"))
        target = os.path.join(self.root, "no-acls")
        os.makedirs(target)
        mounted = subprocess.run(["mount", "-t", "ramfs", "vormex-no-acls", target],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no ramfs could be mounted: " + mounted.stderr.decode().strip())
        try:
            rows = [("ppcrunch", harness.ARGS.ppcrunch, ["-o", target, source],
                     os.path.join(target, "a.txt.pp")),
                    ("ppunpack", harness.ARGS.program,
                     ["-S", ".image", "-o", target, source + ".image"],
                     os.path.join(target, "a.txt"))]
            for label, program, args, output in rows:
                with self.subTest(label):
                    status, _, err = self.tools.run(args, self.root, program=program)
                    self.assertEqual(status, 2, err)
                    self.assertIn("cannot give %s the source's access ACL" % output, err)
                    self.assertEqual(os.stat(output).st_mode & 0o777, 0o600)
                    status, _, err = self.tools.run(["-q", "-f"] + args, self.root,
                                                    program=program)
                    self.assertEqual((status, err), (2, ""))
        finally:
            subprocess.run(["umount", target], check=True)

    def test_proc_cpuinfo_crunches_to_what_it_holds(self):
        # Its stated length is 0; the clock lines may change between reads.
        status, image, err = self.crunch(["-c", "/proc/cpuinfo"])
        self.assertEqual(status, 0, err)
        with open("/proc/cpuinfo", "rb") as f:
            want = f.read()
        def steady(text):
            return [l for l in text.split(b"\n") if not l.startswith(b"cpu MHz")]
        self.assertEqual(steady(self.decrunch(image)), steady(want))

    def test_a_file_that_changes_while_read_is_refused(self):
        # A writer cuts the file and lets it grow again as fast as it can
        # while ppcrunch reads it; a read that sees one length whole may
        # crunch it, but most must see it change, and none may leave a file.
        folder = os.path.join(self.root, "changing")
        os.makedirs(folder)
        path = os.path.join(folder, "grow")
        piece = sample_text(11, 1 << 16)
        with open(path, "wb") as f:
            f.write(piece * 16)
        stop = threading.Event()
        def churn():
            with open(path, "r+b") as f:
                while not stop.is_set():
                    f.truncate(1 << 20)
                    f.seek(1 << 20)
                    for _ in range(16):
                        f.write(piece)
                        f.flush()
        writer = threading.Thread(target=churn, daemon=True)
        writer.start()
        refused = 0
        try:
            for _ in range(8):
                status, _, err = self.crunch(["-f", "grow"], cwd=folder)
                if status == 1:
                    self.assertEqual(err, "ppcrunch: grow: changed while it was read\n")
                    self.assertEqual(sorted(os.listdir(folder)), ["grow"])
                    refused += 1
                else:
                    self.assertEqual(status, 0, err)
                    os.remove(os.path.join(folder, "grow.pp"))
        finally:
            stop.set()
            writer.join()
        self.assertGreater(refused, 0)

    def test_files_fit_an_address_space_limit(self):
        # Six sources of the largest size at level 9 each need about 600 MiB
        # while crunched; under a 1.5 GiB address space they must all be
        # crunched, a few at a time, rather than fail for want of memory.
        if harness.ARGS.sanitized:
            self.skipTest("the sanitizers' shadow memory exceeds any address-space limit")
        folder = os.path.join(self.root, "memory")
        os.makedirs(folder)
        big = sample_text(12, 1 << 20) * 15 + sample_text(13, (1 << 20) - 1)
        names = ["m%d" % i for i in range(6)]
        for n in names:
            with open(os.path.join(folder, n), "wb") as f:
                f.write(big)
        status, _, err = self.crunch(["-j", "6"] + names, cwd=folder, timeout=300,
                                     limits={resource.RLIMIT_AS: 3 << 29})
        self.assertEqual(status, 0, err)
        for n in names:
            with open(os.path.join(folder, n + ".pp"), "rb") as f:
                self.assertEqual(self.decrunch(f.read()), big, n)

    def test_one_thread_out_of_memory_is_out_of_memory(self):
        # Level 9 on eight threads under an address-space limit: where one
        # thread finds no memory, the others stop because of it, and the
        # file is out of memory, never "interrupted". Which limits leave a
        # thread without memory depends on where the C library puts the
        # threads' stacks and heaps, so a range of limits is swept; each
        # run either crunches the file or says it is out of memory, and
        # some must say so.
        if harness.ARGS.sanitized:
            self.skipTest("the sanitizers' shadow memory exceeds any address-space limit")
        if (os.cpu_count() or 1) < 8:
            self.skipTest("-T 8 takes at most the processors there are")
        folder = os.path.join(self.root, "threads-memory")
        os.makedirs(folder)
        data = sample_text(9, 4 << 20)
        with open(os.path.join(folder, "big.txt"), "wb") as f:
            f.write(data)
        told = {}
        for mebibytes in range(84, 168, 4):
            limits = {resource.RLIMIT_AS: mebibytes << 20, resource.RLIMIT_STACK: 8 << 20}
            status, image, err = self.crunch(["-9", "-T", "8", "-c", "big.txt"], cwd=folder,
                                             limits=limits, timeout=120)
            told[mebibytes] = err.strip() or status
            if status == 0:
                self.assertEqual(err, "", mebibytes)
                self.assertEqual(self.decrunch(image), data, mebibytes)
            else:
                self.assertEqual((status, err), (1, "ppcrunch: big.txt: out of memory\n"),
                                 "under %d MiB: %s" % (mebibytes, told))
                self.assertEqual(image, b"")
        self.assertIn("ppcrunch: big.txt: out of memory", told.values(), told)
        self.assertEqual(sorted(os.listdir(folder)), ["big.txt"])

    def test_fast_and_best_are_levels_1_and_9(self):
        folder = os.path.join(self.root, "levels")
        os.makedirs(folder)
        with open(os.path.join(folder, "t"), "wb") as f:
            f.write(sample_text(14, 200000))
        images = {}
        for option in ("-1", "--fast", "-9", "--best"):
            status, images[option], err = self.crunch(["-c", option, "t"], cwd=folder)
            self.assertEqual(status, 0, err)
        self.assertEqual(images["-1"], images["--fast"])
        self.assertEqual(images["-9"], images["--best"])
        self.assertNotEqual(images["-1"], images["-9"])

    def test_threads_within_a_file_give_the_same_bytes(self):
        # One large file and more threads than files: the threads go to the
        # file, whose level-9 image must not depend on how many there are.
        folder = os.path.join(self.root, "threads")
        os.makedirs(folder)
        data = sample_text(15, 600000) + bytes(range(256)) * 300 + sample_text(16, 300000)
        with open(os.path.join(folder, "t"), "wb") as f:
            f.write(data)
        images = {}
        for threads in ("1", "2", "4", "0"):
            status, images[threads], err = self.crunch(["-c", "-T", threads, "t"], cwd=folder)
            self.assertEqual(status, 0, err)
        self.assertEqual(images["1"], images["2"])
        self.assertEqual(images["1"], images["4"])
        self.assertEqual(images["1"], images["0"])
        self.assertEqual(self.decrunch(images["4"]), data)

    def test_verbose_on_a_terminal_shows_progress(self):
        # Standard error on a terminal: lines redrawn with a carriage return
        # while the file is crunched, then the final line; off a terminal
        # the final line alone (the table's -v row).
        folder = os.path.join(self.root, "progress")
        os.makedirs(folder)
        with open(os.path.join(folder, "t"), "wb") as f:
            f.write(sample_text(15, 6 << 20))
        leader, follower = os.openpty()
        try:
            process = subprocess.Popen([harness.ARGS.ppcrunch, "-v", "t"], cwd=folder,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=follower)
            os.close(follower)
            shown = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            self.assertEqual(process.wait(timeout=120), 0)
        finally:
            os.close(leader)
        text = shown.decode()
        self.assertRegex(text, r"\rppcrunch: t: +\d+(\.\d)? %, [\d.]+ [KM]iB/s, \d+:\d\d")
        self.assertRegex(text, r"ppcrunch: t: 6291456 -> \d+ bytes, ratio \d\.\d{3}, best "
                               r"9 10 12 13, t\.pp\r?\n$")


if __name__ == "__main__":
    main()
