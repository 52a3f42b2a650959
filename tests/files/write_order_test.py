#!/usr/bin/env python3
"""The order in which each writer puts a file in place, read from a trace of
its system calls (strace): ppcrunch, ppunpack, and through the writers
program packing, extraction and ppDecrunchFile.

For every row the file that takes the destination's place must have been
created for its owner alone (mode 0600), whatever the source's mode and
group; it must have been given its final owner, group and mode (the mode
that the destination has afterwards) before it was linked or renamed into
place, and nothing after; and only a writer that removes its source next
(packing with PK_PACK_MOVE_FILES) flushes it: the file before it is put in
place, the folder after, both before the source is removed. Each row runs
with files without a name and again under no_tmpfile, which takes them
away, so that the named temporary files are traced too.
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ARGS = None

TRACED = ("open,openat,fchmod,fchown,fsetxattr,linkat,link,rename,renameat,renameat2,"
          "fsync,fdatasync,unlink,unlinkat,close")
# A group that is not the writer's own, given to the sources where the test
# may (as root).
OTHER_GROUP = 65534

LINE = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)")


def split_arguments(text):
    """The top-level arguments of a traced call, as strace prints them."""
    parts, depth, quoted, current = [], 0, False, ""
    i = 0
    while i < len(text):
        c = text[i]
        if quoted:
            current += c
            if c == "\\":
                current += text[i + 1]
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
            current += c
        elif c in "[{<(":
            depth += 1
            current += c
        elif c in "]}>)":
            depth -= 1
            current += c
        elif c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    if current.strip():
        parts.append(current.strip())
    return parts


def text_of(argument):
    """A quoted path argument's text."""
    return argument[1:-1] if argument.startswith('"') else argument


def descriptor_of(argument):
    """The number of a descriptor argument ("3</path>"), or None."""
    found = re.match(r"^(\d+)", argument)
    return int(found.group(1)) if found else None


def calls(log):
    """(pid, name, arguments, result) of each completed call, in order; a
    call that another thread's line cut in two is joined again."""
    pending = {}
    out = []
    for raw in log.splitlines():
        found = re.match(r"^(\d+)\s+(.*)$", raw)
        if not found:
            continue
        pid, rest = found.groups()
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"^<\.\.\. \w+ resumed>(.*)$", rest)
        if resumed:
            rest = pending.pop(pid, "") + resumed.group(1)
        line = LINE.match(pid + " " + rest)
        if line:
            out.append((int(pid), line.group(2), split_arguments(line.group(3)),
                        int(line.group(4))))
    return out


def timeline(log, folder, destination):
    """What befell the files created in `folder`: a list of (file, step,
    value), where file is the index of a created file in `made` or None for
    a step of the folder or a removal; and `made`, each created file's
    {mode, unnamed}."""
    made, steps = [], []
    open_files = {}  # descriptor -> index in made
    named = {}  # a temporary name -> index in made
    folders = set()
    prefix = folder.rstrip("/") + "/"
    for _pid, name, args, result in calls(log):
        if name in ("open", "openat") and result >= 0:
            path = text_of(args[1] if name == "openat" else args[0])
            flags = args[2] if name == "openat" else args[1]
            if path.rstrip("/") == folder.rstrip("/") and "O_DIRECTORY" in flags:
                folders.add(result)
            elif path.startswith(prefix) and ("O_TMPFILE" in flags or
                                              ("O_CREAT" in flags and "O_EXCL" in flags)):
                made.append({"mode": int(args[-1], 8), "unnamed": "O_TMPFILE" in flags})
                open_files[result] = len(made) - 1
                if "O_TMPFILE" not in flags:
                    named[path] = len(made) - 1
            continue
        if result != 0:
            continue
        fd = descriptor_of(args[0]) if args else None
        if name == "close":
            open_files.pop(fd, None)
            folders.discard(fd)
        elif name in ("fchmod", "fchown", "fsetxattr", "fsync", "fdatasync"):
            if fd in open_files:
                value = {"fchmod": lambda: int(args[1], 8),
                         "fchown": lambda: (int(args[1]), int(args[2]))}.get(name, lambda: None)()
                steps.append((open_files[fd], {"fdatasync": "fsync"}.get(name, name), value))
            elif fd in folders and name in ("fsync", "fdatasync"):
                steps.append((None, "fsync folder", None))
        elif name == "linkat":
            source = descriptor_of(args[0])
            if text_of(args[1]).startswith("/proc/self/fd/"):
                source = int(text_of(args[1])[len("/proc/self/fd/"):])
            target = text_of(args[3])
            if source in open_files:
                index = open_files[source]
                if target == destination:
                    steps.append((index, "placed", None))
                else:
                    named[target] = index
        elif name in ("rename", "renameat", "renameat2", "link"):
            paths = [text_of(a) for a in args if a.startswith('"')]
            if len(paths) >= 2 and paths[0] in named:
                index = named.pop(paths[0])
                if paths[1] == destination:
                    steps.append((index, "placed", None))
                elif name == "link":
                    named[paths[1]] = index
        elif name in ("unlink", "unlinkat"):
            steps.append((None, "unlink", text_of(args[-2] if name == "unlinkat" else args[0])))
    return made, steps


class WriteOrder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("strace") is None:
            raise unittest.SkipTest("strace is not installed (tools/install-deps.sh installs it)")
        cls.root = tempfile.mkdtemp(prefix="vormex-write-order-")
        cls.root_user = os.geteuid() == 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def source_file(self, path, data, mode):
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        if self.root_user:
            os.chown(path, 0, OTHER_GROUP)

    def crunched(self, folder, name, mode):
        """A crunched file made by ppcrunch, untraced."""
        plain = os.path.join(folder, name + ".plain")
        with open(plain, "wb") as f:
            f.write(b"decrunched bytes, written in place at last\n" * 2000)
        subprocess.run([ARGS.ppcrunch, "-q", plain], check=True)
        os.remove(plain)
        os.rename(plain + ".pp", os.path.join(folder, name))
        os.chmod(os.path.join(folder, name), mode)
        if self.root_user:
            os.chown(os.path.join(folder, name), 0, OTHER_GROUP)
        return os.path.join(folder, name)

    def trace(self, command, named):
        log = os.path.join(self.root, "trace.log")
        prefix = [ARGS.no_tmpfile] if named else []
        # LeakSanitizer cannot work under a tracer; the sanitizer build's
        # other tests look for leaks.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS"), "detect_leaks=0") if o)
        done = subprocess.run(prefix + ["strace", "-f", "-qq", "-y", "-e", "trace=" + TRACED,
                                        "-o", log] + command,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120, env=env)
        self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace"))
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def check_row(self, row, named):
        folder = tempfile.mkdtemp(dir=self.root)
        data = b"private lines of a source\n" * 4000
        source = os.path.join(folder, "src.txt")
        program, removes_source = row["program"], row.get("move", False)
        if program == "ppcrunch":
            self.source_file(source, data, 0o640)
            destination = source + ".pp"
            command = [ARGS.ppcrunch] + row.get("flags", []) + [source]
        elif program == "ppunpack":
            source = self.crunched(folder, "src.pp", 0o640)
            destination = os.path.join(folder, "src")
            command = [ARGS.ppunpack] + row.get("flags", []) + [source]
        elif program == "pack":
            if row.get("existing") is not None:
                # Over an archive, the source has the entry's name, so that
                # packing replaces the entry.
                source = os.path.join(folder, "src")
            self.source_file(source, data, 0o640)
            destination = os.path.join(folder, "src.pp")
            command = [ARGS.writers, "pack", source, destination] + (["move"] if removes_source
                                                                      else [])
        else:  # extract, decrunch
            source = self.crunched(folder, "src.pp", 0o640)
            destination = os.path.join(folder, "out")
            command = [ARGS.writers, program, source, destination]
        if row.get("existing") is not None and program == "pack":
            self.crunched(folder, "src.pp", row["existing"])
        elif row.get("existing") is not None:
            with open(destination, "wb") as f:
                f.write(b"an earlier file\n")
            os.chmod(destination, row["existing"])
        log = self.trace(command, named)
        made, steps = timeline(log, folder, destination)
        final = os.stat(destination)

        placed = [s for s in steps if s[1] == "placed"]
        self.assertEqual(len(placed), 1, "files put in place: %r\n%s" % (steps, log))
        index = placed[0][0]
        self.assertEqual(made[index]["unnamed"], not named, made)
        self.assertEqual(made[index]["mode"], 0o600,
                         "created with mode %o, not for its owner alone" % made[index]["mode"])
        own = [s[1:] for s in steps if s[0] == index]
        at = own.index(("placed", None))
        before, after = own[:at], own[at + 1:]
        modes = [value for step, value in before if step == "fchmod"]
        self.assertTrue(modes, "no mode given before it was put in place: %r" % own)
        self.assertEqual(modes[-1], stat.S_IMODE(final.st_mode),
                         "put in place with mode %o, not its final one" % modes[-1])
        owners = [i for i, (step, _) in enumerate(before) if step == "fchown"]
        if owners:
            self.assertLess(owners[-1], [i for i, (s, _) in enumerate(before)
                                         if s == "fchmod"][-1], "owner given after the mode")
        if row.get("group") and self.root_user:
            self.assertEqual(final.st_gid, OTHER_GROUP)
            self.assertIn(("fchown", (0, OTHER_GROUP)), before)
        self.assertFalse([s for s, _ in after if s in ("fchmod", "fchown", "fsetxattr")],
                         "metadata given after it was put in place: %r" % own)
        self.assertEqual(stat.S_IMODE(final.st_mode), row["final"])

        flushes = [s for s in steps if s[1] in ("fsync", "fsync folder")]
        if not removes_source:
            self.assertEqual(flushes, [], "flushed with the source kept")
            return
        order = [s[1] for s in steps if s[1] in ("fsync", "fsync folder", "placed")
                 or (s[1] == "unlink" and s[2] == source)]
        self.assertEqual(order, ["fsync", "placed", "fsync folder", "unlink"],
                         "the source removed before its output was on the disk")
        self.assertFalse(os.path.exists(source))

    ROWS = [
        {"label": "ppcrunch, a new output", "program": "ppcrunch", "final": 0o640,
         "group": True},
        {"label": "ppcrunch -f over an output", "program": "ppcrunch", "flags": ["-f"],
         "existing": 0o644, "final": 0o640, "group": True},
        {"label": "ppunpack, a new output", "program": "ppunpack", "final": 0o640,
         "group": True},
        {"label": "ppunpack -f over an output", "program": "ppunpack", "flags": ["-f"],
         "existing": 0o600, "final": 0o640, "group": True},
        {"label": "packing, a new archive", "program": "pack", "final": 0o640, "group": True},
        {"label": "packing over an archive", "program": "pack", "existing": 0o644,
         "final": 0o640, "group": True},
        {"label": "packing that moves the source", "program": "pack", "move": True,
         "final": 0o640, "group": True},
        {"label": "extraction over a private file", "program": "extract", "existing": 0o600,
         "final": 0o600},
        {"label": "ppDecrunchFile over a private file", "program": "decrunch",
         "existing": 0o600, "final": 0o600},
        {"label": "ppDecrunchFile, a new file under umask 022", "program": "decrunch",
         "final": 0o644},
    ]

    def test_each_writer_creates_privately_and_places_a_finished_file(self):
        old = os.umask(0o022)
        try:
            for row in self.ROWS:
                for named in (False, True):
                    with self.subTest(row["label"], named=named):
                        self.check_row(row, named)
        finally:
            os.umask(old)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--writers", required=True)
    parser.add_argument("--ppcrunch", required=True)
    parser.add_argument("--ppunpack", required=True)
    parser.add_argument("--no-tmpfile", dest="no_tmpfile", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
