#!/usr/bin/env python3
"""Times ppcrunch and ppunpack as processes against gzip, pigz and zstd.

    bench/process_bench.py --ppcrunch PATH --ppunpack PATH [--work DIR]
        [--markdown FILE] [--json FILE] [--quick] [--repeats N]
        [--only NAME,...] [--no-instructions]

The inputs are the real corpora of bench/real_corpora.sh (8 MiB each), the
shapes of bench/process_shapes.py and 100 small files cut from the corpora,
all made under --work (build/bench-real). On each input every command of
COMMANDS runs as a process, its standard output (or, for the small files,
its output folder) written under the work folder, in rounds: each round
runs every command once, in order, and the next round starts over, so that
a change in the machine's load falls on all of them alike. Each command is
represented by its least wall time and its least processor time (user and
system, its threads included) over the rounds; the peak resident memory is
wait4's. Every output is checked whenever its bytes are new: crunched files
are decrunched by ppunpack, gzip's by gzip -d, zstd's by zstd -d, and the
result compared with the source; the decoders' outputs are compared
directly, and level 9 on all threads must write the bytes of one thread.
A command that fails or an output that differs fails the run (exit 1).

On the period shapes the best table of offset widths is searched first
(each width 1 to 16 in turn from the best table, until nothing moves, by
size alone), and level 9 with those widths (-w) runs beside -e auto.
Level 9's peak memory is taken at two sizes of the docs corpus for each of
the five standard tables, and where valgrind is present, cachegrind counts
the instructions per byte of levels 1 and 9 and of gzip -1 and -9 on
slices of docs and random.

The tables go to standard output, in Markdown to --markdown
(build/bench-process.md) and every measurement to --json
(build/bench-process.json). --quick runs each command once on corpora and
shapes of 64 KiB and 10 small files, as the test run does. --only keeps the
inputs named.
"""

import argparse
import collections
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_shapes  # noqa: E402
import process_tables  # noqa: E402
from ratios import table_lines, verdict  # noqa: E402

KIB = 1024
MIB = 1024 * KIB

Settings = collections.namedtuple(
    "Settings", "corpus_bytes shape_bytes one_byte_bytes small_count small_largest repeats"
    " memory_bytes instruction_bytes")
FULL = Settings(corpus_bytes=8 * MIB, shape_bytes=4 * MIB,
                one_byte_bytes=process_shapes.LARGEST_SOURCE, small_count=100,
                small_largest=64 * KIB, repeats=5,
                memory_bytes=process_shapes.LARGEST_SOURCE,
                instruction_bytes=2 * MIB)
QUICK = Settings(corpus_bytes=64 * KIB, shape_bytes=64 * KIB, one_byte_bytes=64 * KIB,
                 small_count=10, small_largest=8 * KIB, repeats=1, memory_bytes=64 * KIB,
                 instruction_bytes=64 * KIB)

REAL_CORPORA = ("docs", "headers", "python", "library", "ext4", "images", "random")
SMALL_FILES = "small-files"
# The five tables that files in the wild use, as ppcrunch -e names them,
# and the widths of the last.
TABLES = ("fast", "mediocre", "good", "very-good", "best")
BEST_WIDTHS = (9, 10, 12, 13)

# One input: its name, its kind (corpus, shape, small), its files, and for
# a period shape the period.
Input = collections.namedtuple("Input", "name kind paths period")

# One timed command: its key, its column heading, the program's arguments
# before the source (the tool first), how its output is checked (crunched,
# gzip, zstd: decoded and compared; plain: compared), for a decoder the key
# whose output it reads, and whether it writes many files into a folder
# (-o) rather than one stream to standard output (-c).
Command = collections.namedtuple("Command", "key label argv check reads folder")


def commands(tools, widths):
    """Every command of one round, in order: each decoder after what it reads."""
    pp, unpack = tools["ppcrunch"], tools["ppunpack"]
    rows = [Command(f"pp{k}", f"-{k}", [pp, f"-{k}", "-T", "1"], "crunched", None, True)
            for k in range(1, 10)]
    rows.append(Command("pp9-all", "-9 -T 0", [pp, "-9", "-T", "0"], "crunched", None, True))
    if widths is not None:
        rows.append(Command("pp9-widths", "-9 -w", [pp, "-9", "-T", "1", "-w",
                                                    ",".join(map(str, widths))],
                            "crunched", None, True))
    rows.append(Command("pp9-auto", "-9 -e auto", [pp, "-9", "-T", "1", "-e", "auto"],
                        "crunched", None, True))
    rows.append(Command("ppunpack", "ppunpack", [unpack], "plain", "pp9", True))
    gzip, pigz, zstd = tools.get("gzip"), tools.get("pigz"), tools.get("zstd")
    if gzip:
        rows += [Command("gzip1", "gzip -1", [gzip, "-1"], "gzip", None, False),
                 Command("gzip9", "gzip -9", [gzip, "-9"], "gzip", None, False)]
    if pigz:
        rows.append(Command("pigz9", "pigz -9", [pigz, "-9"], "gzip", None, False))
    if gzip:
        rows.append(Command("gunzip", "gunzip", [gzip, "-d"], "plain", "gzip9", False))
    if zstd:
        rows += [Command("zstd3", "zstd -3", [zstd, "-q", "-3", "-T1"], "zstd", None, False),
                 Command("zstd19", "zstd -19", [zstd, "-q", "-19", "-T1"], "zstd", None,
                         False)]
    return rows


# The goals, in one place. Each is a value of one input's results, a bound
# that the value must reach (at least) or keep under (at most), and the
# inputs it holds on, in code and in words. Speed is wall time over wall
# time.
Goal = collections.namedtuple("Goal", "key label value bound at_least applies held_on")
ALL_THREADS_MIN_PROCESSORS = 8


def speed(results, a, b):
    """How many times as fast `a` ran as `b`."""
    return ratio(results, b, a, "wall")


def size_ratio(results, a, b):
    return ratio(results, a, b, "bytes")


def is_real(i):
    return i.kind == "corpus"


TEXT_CORPORA = ("docs", "headers", "python", "library")
GOALS = (
    Goal("9/gzip9", "9 T1/gzip -9", lambda r: speed(r, "pp9", "gzip9"), 1.0, True, is_real,
         "every corpus"),
    Goal("9all/pigz9", "9 T0/pigz -9", lambda r: speed(r, "pp9-all", "pigz9"), 1.0, True,
         lambda i: is_real(i) and os.cpu_count() >= ALL_THREADS_MIN_PROCESSORS,
         f"every corpus, with {ALL_THREADS_MIN_PROCESSORS} processors or more"),
    Goal("1/gzip1 text", "1/gzip -1", lambda r: speed(r, "pp1", "gzip1"), 0.75, True,
         lambda i: i.name in TEXT_CORPORA, " ".join(TEXT_CORPORA)),
    Goal("1/gzip1 binary", "1/gzip -1", lambda r: speed(r, "pp1", "gzip1"), 1.0, True,
         lambda i: is_real(i) and i.name not in TEXT_CORPORA, "the other corpora"),
    Goal("size1/size9", "size 1/9", lambda r: size_ratio(r, "pp1", "pp9"), 1.10, False,
         lambda i: True, "every input"),
    Goal("T0/T1", "T0/T1", lambda r: speed(r, "pp9-all", "pp9"), 1.0, True, lambda i: True,
         "every input"),
    Goal("auto/widths", "auto/widths size", lambda r: size_ratio(r, "pp9-auto", "pp9-widths"),
         1.005, False, lambda i: i.period is not None and 8193 <= i.period <= 16000,
         "the periods 8,193 to 16,000"),
    Goal("auto time/9", "auto time/-9", lambda r: ratio(r, "pp9-auto", "pp9", "wall"), 3.0,
         False, lambda i: i.kind in ("corpus", "small"), "the corpora and the small files"),
)
# Each level at least as fast as every higher one, and no larger than
# every lower one.
MONOTONY_BOUND = 1.0
# Level 9's peak memory on the standard tables: at most this many bytes
# per source byte plus this fixed amount, held at an empty source and at the
# largest one.
MEMORY_PER_BYTE = 6.0
MEMORY_FIXED = 16 * MIB


def ratio(results, a, b, field):
    x, y = results.get(a), results.get(b)
    if not x or not y or x.get("error") or y.get("error") or not x.get(field) or \
            not y.get(field):
        return None
    return x[field] / y[field]


# Running and checking.

Timing = collections.namedtuple("Timing", "wall cpu rss_kib status message")


def timed(argv, stdout_path):
    """Runs `argv` with standard output into `stdout_path` (or nowhere);
    its wall time, processor time, peak memory and exit status."""
    with open(stdout_path or os.devnull, "wb") as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        message = err.read().decode(errors="replace").strip()
    return Timing(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc.returncode,
                  message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Runner:
    """One input's outputs: where each command writes, and what was checked."""

    def __init__(self, tools, item, folder):
        self.tools, self.item, self.folder = tools, item, folder
        self.sources = [read(p) for p in item.paths]
        self.verified = {}

    def many(self):
        return self.item.kind == "small"

    def output(self, key):
        """A file (the standard output) or, for many files, a folder."""
        return os.path.join(self.folder, key)

    def argv(self, command):
        sources = self.item.paths
        if command.reads is not None:
            produced = self.output(command.reads)
            sources = self.crunched_paths(produced) if self.uses_folder(command) else [produced]
        if self.uses_folder(command):
            return command.argv + ["-o", self.output(command.key), *sources]
        return command.argv + ["-c", *sources]

    def crunched_paths(self, folder):
        return [os.path.join(folder, os.path.basename(p) + ".pp") for p in self.item.paths]

    def uses_folder(self, command):
        return self.many() and command.folder

    def run(self, command):
        """One timed run of `command`; its timing, output size and error."""
        out = self.output(command.key)
        folder = self.uses_folder(command)
        if os.path.isdir(out):
            shutil.rmtree(out)
        elif os.path.exists(out):
            os.remove(out)
        if folder:
            os.mkdir(out)
        t = timed(self.argv(command), None if folder else out)
        if t.status != 0:
            return t, None, f"exit status {t.status}: {t.message[:200]}"
        files = self.output_files(command)
        size = sum(os.path.getsize(f) for f in files)
        return t, size, self.check(command, files)

    def output_files(self, command):
        out = self.output(command.key)
        if not self.uses_folder(command):
            return [out]
        if command.check == "crunched":
            return self.crunched_paths(out)
        return [os.path.join(out, os.path.basename(p)) for p in self.item.paths]

    def check(self, command, files):
        """None when the output decodes to the source, else what differs."""
        digest = hashlib.sha256()
        for f in files:
            digest.update(read(f))
        digest = digest.hexdigest()
        if self.verified.get(digest) == command.check:
            return None
        decoded = self.decode(command.check, files)
        if isinstance(decoded, str):
            return decoded
        if decoded != self.sources:
            wrong = sum(1 for a, b in zip(decoded, self.sources) if a != b)
            if len(decoded) != len(self.sources):
                wrong = max(len(decoded), len(self.sources))
            return f"output differs from the source ({wrong} of {len(self.sources)} files)"
        self.verified[digest] = command.check
        return None

    def decode(self, check, files):
        """The sources as the output gives them back, or an error."""
        if check == "plain":
            return [read(f) for f in files]
        if check == "crunched":
            if self.many():
                with tempfile.TemporaryDirectory(dir=self.folder) as back:
                    r = subprocess.run([self.tools["ppunpack"], "-o", back, *files],
                                       capture_output=True)
                    if r.returncode != 0:
                        return undecoded("ppunpack", r)
                    return [read(os.path.join(back, os.path.basename(p)))
                            for p in self.item.paths]
            argv = [self.tools["ppunpack"], "-c", files[0]]
        elif check == "gzip":
            argv = [self.tools["gzip"], "-d", "-c", files[0]]
        else:
            argv = [self.tools["zstd"], "-d", "-q", "-c", files[0]]
        r = subprocess.run(argv, capture_output=True)
        if r.returncode != 0:
            return undecoded(os.path.basename(argv[0]), r)
        # A gzip or zstd stream of many files is their concatenation.
        whole = b"".join(self.sources)
        return self.sources if r.stdout == whole else [r.stdout]


def undecoded(tool, run):
    return f"{tool} could not decode it: {run.stderr.decode(errors='replace').strip()[:200]}"


def search_widths(ppcrunch, path):
    """The offset widths of the smallest level-9 image of `path`: each width
    1 to 16 in turn, from the best table, until a sweep changes nothing."""
    sizes = {}

    def size(widths):
        if widths not in sizes:
            r = subprocess.run([ppcrunch, "-9", "-T", "0", "-w", ",".join(map(str, widths)),
                                "-c", path], capture_output=True, check=True)
            sizes[widths] = len(r.stdout)
        return sizes[widths]

    best = BEST_WIDTHS
    changed = True
    while changed:
        changed = False
        for k in range(4):
            for w in range(1, 17):
                trial = best[:k] + (w,) + best[k + 1:]
                if size(trial) < size(best):
                    best, changed = trial, True
    return best, len(sizes)


def image_widths(path):
    """The four offset widths that a crunched file holds in bytes 4 to 7."""
    with open(path, "rb") as f:
        head = f.read(8)
    return tuple(head[4:8]) if len(head) == 8 and head[:4] == b"PP20" else None


def measure(tools, item, folder, repeats, errors):
    """Every command on one input, in interleaved rounds."""
    os.makedirs(folder, exist_ok=True)
    widths, trials = None, 0
    if item.period is not None:
        try:
            widths, trials = search_widths(tools["ppcrunch"], item.paths[0])
        except subprocess.CalledProcessError as e:
            errors.append(f"{item.name}: the search of widths failed: {e}")
    runner = Runner(tools, item, folder)
    rows = commands(tools, widths)
    results = {c.key: {"label": c.label, "wall_runs": [], "cpu_runs": [], "rss_kib": 0}
               for c in rows}
    for _ in range(repeats):
        for c in rows:
            entry = results[c.key]
            if entry.get("error"):
                continue
            t, size, error = runner.run(c)
            entry["argv"] = [os.path.basename(runner.argv(c)[0]), *runner.argv(c)[1:]]
            entry["wall_runs"].append(t.wall)
            entry["cpu_runs"].append(t.cpu)
            entry["rss_kib"] = max(entry["rss_kib"], t.rss_kib)
            if error:
                entry["error"] = error
                errors.append(f"{item.name}: {c.label}: {error}")
                continue
            entry["bytes"] = size
    for c in rows:
        entry = results[c.key]
        if entry["wall_runs"]:
            entry["wall"] = min(entry["wall_runs"])
            entry["cpu"] = min(entry["cpu_runs"])
    threads = {c.key: c for c in rows}
    if "error" not in results["pp9-all"] and "error" not in results["pp9"] and \
            [read(f) for f in runner.output_files(threads["pp9-all"])] != \
            [read(f) for f in runner.output_files(threads["pp9"])]:
        results["pp9-all"]["error"] = "differs from the image of one thread"
        errors.append(f"{item.name}: -9 -T 0: differs from the image of one thread")
    if not runner.many():
        results["pp9-auto"]["widths"] = image_widths(runner.output("pp9-auto"))
    if widths is not None:
        results["pp9-widths"]["widths"] = widths
        results["pp9-widths"]["search_crunches"] = trials
    return results


def alone_peak_kib(argv, folder):
    """The peak resident memory of `argv` in bytes, or None when it fails.
    Linux keeps a process's peak across fork and exec, so a child of this
    program starts from this program's size (its corpora in memory); GNU
    time's child starts from time's small image instead, and time writes
    that child's peak alone."""
    report = os.path.join(folder, "peak-kib")
    t = timed(["/usr/bin/time", "-f", "%M", "-o", report, *argv], None)
    if t.status != 0:
        return None
    with open(report) as f:
        return int(f.read().split()[-1]) * KIB


def peak_memory(ppcrunch, paths, sizes, folder):
    """Level 9's peak resident memory on one thread, per standard table, on
    the first `size` bytes of the files of `paths` one after the other, for
    each of `sizes`."""
    data = b"".join(read(p) for p in paths)
    rows = {}
    for table in TABLES:
        peaks = []
        for n in sizes:
            slice_path = os.path.join(folder, f"memory-{n}")
            with open(slice_path, "wb") as f:
                f.write(data[:n])
            peaks.append(alone_peak_kib([ppcrunch, "-9", "-T", "1", "-e", table, "-c",
                                         slice_path], folder))
        rows[table] = peaks
    return rows


def instructions(tool_argv, path):
    """The instructions that cachegrind counts for one run, or None."""
    r = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no",
                        "--cachegrind-out-file=/dev/null", *tool_argv, path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    found = re.search(r"I\s+refs:\s+([\d,]+)", r.stderr.decode(errors="replace"))
    if r.returncode != 0 or found is None:
        return None
    return int(found.group(1).replace(",", ""))


INSTRUCTION_COMMANDS = (("-1", ("ppcrunch", "-1")), ("-9", ("ppcrunch", "-9")),
                        ("gzip -1", ("gzip", "-1")), ("gzip -9", ("gzip", "-9")))
# The counts held against each other: ppcrunch's level over gzip's.
INSTRUCTION_PAIRS = (("-1", "gzip -1"), ("-9", "gzip -9"))


def instruction_counts(tools, corpora, size, folder):
    rows = {}
    for name, path in corpora:
        slice_path = os.path.join(folder, f"instructions-{name}")
        with open(slice_path, "wb") as f:
            f.write(read(path)[:size])
        counts = {}
        for label, (tool, level) in INSTRUCTION_COMMANDS:
            if tools.get(tool):
                argv = [tools[tool], level, "-c"]
                if tool == "ppcrunch":
                    argv[2:2] = ["-T", "1"]
                counts[label] = instructions(argv, slice_path)
        rows[name] = {"bytes": size, "instructions": counts}
    return rows


def columns(inputs):
    """(key, heading) of every command that ran, in the order of a round."""
    every_tool = {name: name for name in ("ppcrunch", "ppunpack", "gzip", "pigz", "zstd")}
    ran = {key for entry in inputs.values() for key in entry["results"]}
    return [(c.key, c.label) for c in commands(every_tool, BEST_WIDTHS) if c.key in ran]


def evaluate(item, results):
    """The goals that hold on `item`, each with its value and verdict."""
    goals = {}
    for g in GOALS:
        if not g.applies(item):
            continue
        value = g.value(results)
        goals[g.key] = {"label": g.label, "value": value, "bound": g.bound,
                        "at_least": g.at_least, "verdict": verdict(value, g.bound, g.at_least)}
    return goals


def monotony(results):
    """Per level k, its speed over level k+1's and, as the verdict, whether
    it is as fast as every higher level; per level k from 2, its size over
    the least of the lower levels'."""
    walls = [results.get(f"pp{k}", {}).get("wall") for k in range(1, 10)]
    sizes = [results.get(f"pp{k}", {}).get("bytes") for k in range(1, 10)]
    speed_cells, size_cells = [], []
    for k in range(8):
        higher = [w for w in walls[k + 1:] if w]
        value = walls[k + 1] / walls[k] if walls[k] and walls[k + 1] else None
        worst = min(higher) / walls[k] if walls[k] and higher else None
        speed_cells.append({"ratio": value, "worst": worst,
                            "verdict": verdict(worst, MONOTONY_BOUND, True)})
    for k in range(1, 9):
        lower = [s for s in sizes[:k] if s]
        value = sizes[k] / min(lower) if sizes[k] and lower else None
        size_cells.append({"ratio": value, "verdict": verdict(value, MONOTONY_BOUND, False)})
    return {"speed": speed_cells, "size": size_cells}


def memory_line(peaks, sizes):
    """Bytes per source byte and the fixed amount of the line through two
    peaks, and whether it stays within the goal's bound."""
    (a, b), (n, m) = peaks, sizes
    if not a or not b:
        return {"peaks": peaks, "verdict": "-"}
    per = (b - a) / (m - n)
    fixed = a - per * n
    largest = process_shapes.LARGEST_SOURCE
    within = fixed <= MEMORY_FIXED and \
        fixed + per * largest <= MEMORY_FIXED + MEMORY_PER_BYTE * largest
    return {"peaks": peaks, "per_byte": per, "fixed": fixed,
            "verdict": "meets" if within else "below"}


# zstd's --version names its author too; -qV is the number alone.
VERSION_ARGUMENTS = {"zstd": ["-qV"]}


def version(argv):
    """The first line that `argv` prints."""
    try:
        r = subprocess.run(argv, capture_output=True, text=True, errors="replace", timeout=30)
    except OSError:
        return None
    text = (r.stdout or r.stderr).strip().splitlines()
    return text[0] if text else None


def make_inputs(settings, work, only):
    """Makes the corpora, the shapes and the small files under `work`."""
    corpora = os.path.join(work, "corpora")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "real_corpora.sh")
    made = subprocess.run(["bash", script, "--size", str(settings.corpus_bytes), corpora],
                          capture_output=True, text=True)
    if made.returncode != 0:
        raise RuntimeError(f"real_corpora.sh failed: {made.stderr.strip()}")
    print(made.stdout, end="")
    items = [Input(n, "corpus", [os.path.join(corpora, n)], None) for n in REAL_CORPORA]
    shapes = os.path.join(work, "shapes")
    os.makedirs(shapes, exist_ok=True)
    for name, data in process_shapes.shapes(settings.shape_bytes, settings.one_byte_bytes):
        path = os.path.join(shapes, name)
        with open(path, "wb") as f:
            f.write(data)
        period = int(name.split("-")[1]) if name.startswith("period-") else None
        items.append(Input(name, "shape", [path], period))
    small = process_shapes.small_files(os.path.join(work, SMALL_FILES),
                                       [os.path.join(corpora, n) for n in REAL_CORPORA],
                                       settings.small_count, settings.small_largest)
    items.append(Input(SMALL_FILES, "small", small, None))
    return [i for i in items if not only or i.name in only]


def find_tools(args):
    tools = {"ppcrunch": os.path.abspath(args.ppcrunch),
             "ppunpack": os.path.abspath(args.ppunpack)}
    for name in ("gzip", "pigz", "zstd", "valgrind"):
        tools[name] = shutil.which(name)
    return tools


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ppcrunch", required=True)
    parser.add_argument("--ppunpack", required=True)
    parser.add_argument("--work", default="build/bench-real")
    parser.add_argument("--markdown", default="build/bench-process.md")
    parser.add_argument("--json", default="build/bench-process.json")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--repeats", type=int)
    parser.add_argument("--only", default="")
    parser.add_argument("--no-instructions", action="store_true")
    args = parser.parse_args(argv)
    settings = QUICK if args.quick else FULL
    if args.repeats:
        settings = settings._replace(repeats=args.repeats)
    only = set(filter(None, args.only.split(",")))
    tools = find_tools(args)
    started = time.time()
    load_before = os.getloadavg()
    try:
        items = make_inputs(settings, args.work, only)
    except RuntimeError as e:
        print(f"process_bench: {e}", file=sys.stderr)
        return 1
    missing = [n for n in ("gzip", "pigz", "zstd") if not tools[n]]
    if missing:
        print(f"process_bench: not found, so not measured: {', '.join(missing)}")

    errors = []
    report = {
        "settings": settings._asdict(),
        "machine": {"processors": os.cpu_count(), "load_before": load_before},
        "tools": {k: v for k, v in tools.items() if k not in ("ppcrunch", "ppunpack")},
        "versions": {name: version([path, *VERSION_ARGUMENTS.get(name, ["--version"])])
                     for name, path in tools.items() if path},
        "inputs": {},
    }
    runs = os.path.join(args.work, "runs")
    shutil.rmtree(runs, ignore_errors=True)
    for item in items:
        print(f"process_bench: {item.name}", flush=True)
        results = measure(tools, item, os.path.join(runs, item.name), settings.repeats, errors)
        digest = hashlib.sha256()
        for p in item.paths:
            digest.update(read(p))
        report["inputs"][item.name] = {
            "kind": item.kind, "files": len(item.paths),
            "bytes": sum(os.path.getsize(p) for p in item.paths),
            "sha256": digest.hexdigest(), "period": item.period,
            "results": results, "goals": evaluate(item, results),
            "monotony": monotony(results),
        }

    memory_text = [i.paths[0] for i in items if i.name in ("docs", "headers")]
    if memory_text:
        sizes = (settings.memory_bytes // 4, settings.memory_bytes)
        peaks = peak_memory(tools["ppcrunch"], memory_text, sizes, runs)
        report["memory"] = {
            "sizes": sizes, "source": [os.path.basename(p) for p in memory_text],
            "per_byte_bound": MEMORY_PER_BYTE, "fixed_bound": MEMORY_FIXED,
            "largest": process_shapes.LARGEST_SOURCE,
            "tables": {t: memory_line(p, sizes) for t, p in peaks.items()}}
    if tools["valgrind"] and not args.no_instructions:
        counted = [(i.name, i.paths[0]) for i in items if i.name in ("docs", "random")]
        if counted:
            report["instructions"] = instruction_counts(tools, counted,
                                                        settings.instruction_bytes, runs)
            report["instruction_labels"] = [label for label, _ in INSTRUCTION_COMMANDS]
            report["instruction_pairs"] = INSTRUCTION_PAIRS
    report["columns"] = columns(report["inputs"])
    report["goals"] = [{"key": g.key, "label": g.label, "bound": g.bound,
                        "at_least": g.at_least, "held_on": g.held_on} for g in GOALS]
    report["machine"]["load_after"] = os.getloadavg()
    report["machine"]["seconds"] = time.time() - started
    report["errors"] = errors

    with open(args.json, "w", encoding="utf-8") as f:
        json.dump(report, f, indent=1)
    markdown = []
    for caption, headers, rows in process_tables.tables(report):
        print(caption)
        for line in table_lines(headers, rows, False):
            print(line)
        markdown += [caption, *table_lines(headers, rows, True)]
    with open(args.markdown, "w", encoding="utf-8") as f:
        f.write("\n".join(markdown) + "\n")
    for e in errors:
        print(f"ERROR {e}")
    print(f"process_bench: {len(items)} inputs in {report['machine']['seconds']:.0f} s,"
          f" tables in {args.markdown}, measurements in {args.json}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
