#!/usr/bin/env python3
"""Prints the benchmark's ratio table from the JSON files that it wrote.

    bench/ratios.py [--markdown] LABEL=FILE.json [LABEL=FILE.json ...]

With --markdown each table is printed as a Markdown table under its
caption, as docs/benchmarks.md holds them.

For each build (LABEL) and corpus: throughput of the decruncher, the
reference decoder, zlib's inflate, libdeflate, LZ4 and memcpy, and the
ratios of the decruncher to zlib, libdeflate, LZ4 and the reference
(throughput over throughput), each peer ratio with its goal; then
ppDecrunchFile of the largest entry against the plain copy floor (time over
time) with the peak heap of one call; then the sizes.

Then the crunching tables: throughput (MiB of source per second) and size of
ppCrunchBuffer's levels 1 and 9, zlib's levels 1 and 9 and liblzma's preset
9 on each corpus, with the ratios level 9 / zlib 9 and level 1 / zlib 1
(throughput over throughput) and level 1 / level 9 (size over size), each
with its goal, and level 9 on all threads against zlib 9 (goal 2x) where
the benchmark has threaded rows (threads9/CORPUS/all); the speed-up of
level 9 on 1, 2, 4, 8 and all threads from rows threads9/CORPUS/T,
when there are any; the worst-case table: each corpus's level 9 time per
byte against the text corpus's, goal at most 4 times; level 9's stream bits
against the exact optimum on slices of each corpus; and the cruncher's peak
heap for a 16,777,215-byte source at each level as bytes per source byte
plus a fixed part, beside what ppCrunchMemory states for the same sources.
Last, the table for each file (tables/<corpus>, bench/table_bench.cpp): the
image at best, with the table chosen and with a full coordinate search's,
and the time of the choice over one level-9 crunch at best, each with its
goal.

A benchmark repeated several times is represented by its fastest repetition,
the one least disturbed by other work on the machine. Exits with 1 when a
file is missing or a benchmark reported an error.
"""

import json
import re
import sys

DECODERS = ("decrunch", "reference", "inflate", "libdeflate", "lz4", "memcpy")
# The decruncher's goals against each peer, by corpus: at least this many
# times the peer's throughput. A peer without a goal on a corpus is shown
# without one.
PEERS = (("zlib", "inflate"), ("libdeflate", "libdeflate"), ("LZ4", "lz4"))
GOALS = {
    "inflate": {"text": 2.0, "text-9999": 2.0, "struct": 2.0, "noise": 2.0},
    "libdeflate": {"text": 1.0, "text-9999": 1.0, "struct": 1.0},
}
FILE_GOAL = 1.2  # ppDecrunchFile time over the copy floor, at most
# Crunching: level 9 and level 1 at least as fast as zlib's level 9 and 1;
# level 1's image at most this much larger than level 9's; level 9 exactly
# the optimum.
CRUNCHERS = ("crunch1", "crunch9", "zlib1", "zlib9", "xz9")
SPEED_GOAL = 1.0
# Level 9 on one thread against zlib 9, by corpus (SPEED_GOAL elsewhere), and
# on all threads (8 or more) on every corpus.
LEVEL9_GOALS = {"text": 2.0, "text-9999": 2.0, "struct": 2.0, "source": 0.7, "noise": 1.0}
ALL_THREADS_GOAL = 2.0
LEVEL1_SIZE_GOAL = 1.10
# No corpus slower per byte at level 9 than this many times the text corpus.
WORST_CASE_GOAL = 4.0
WORST_CASE_BASE = "text"
# The thread counts of the speed-up table, as the benchmark names them.
THREAD_COUNTS = ("1", "2", "4", "8", "all")
TABLES = {0: "fast", 1: "mediocre", 2: "good", 3: "very-good", 4: "best"}
MIB = 1024.0 * 1024.0


def load_runs(path):
    """Maps each benchmark name to its fastest repetition (or its error)."""
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    runs, errors = {}, {}
    for entry in report.get("benchmarks", []):
        if entry.get("run_type", "iteration") != "iteration":
            continue
        # The run's own settings stand in its name: drop them.
        name = re.sub(r"/(real_time|manual_time|iterations:\d+|repeats:\d+)(?=/|$)", "",
                      entry.get("run_name", entry["name"]))
        if entry.get("error_occurred"):
            errors.setdefault(name, {"error": entry.get("error_message", "error")})
            continue
        best = runs.get(name)
        if best is None or entry["real_time"] < best["real_time"]:
            runs[name] = entry
    # One failed repetition marks the whole benchmark as failed.
    runs.update(errors)
    return report.get("context", {}), runs


def seconds(entry):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def throughput(entry):
    return entry["bytes_per_second"] / MIB


def corpora_of(runs, benchmark):
    """The corpora that `benchmark` ran on, in the order of the report."""
    names = []
    for name in runs:
        kind, _, corpus = name.partition("/")
        if kind == benchmark and corpus not in names:
            names.append(corpus)
    return names


def threaded(runs, corpus, threads):
    """Level 9 on `threads` threads on `corpus`, if the benchmark ran it."""
    return runs.get(f"threads9/{corpus}/{threads}")


def cell(entry, fmt):
    if entry is None:
        return "-"
    if "error" in entry:
        return "ERROR"
    return fmt(entry)


def ratio(a, b, value):
    if a is None or b is None or "error" in a or "error" in b:
        return None
    return value(a, b)


def verdict(value, goal, higher_is_better):
    if value is None:
        return "-"
    met = value >= goal if higher_is_better else value <= goal
    return "meets" if met else "below"


# Set by --markdown: tables in Markdown instead of aligned columns.
MARKDOWN = False


def table_lines(headers, rows, markdown):
    """The lines of one table: Markdown, or columns aligned for a terminal
    (the first two to the left, the others to the right)."""
    if markdown:
        return ["", "| " + " | ".join(str(h) for h in headers) + " |",
                "|" + "---|" * len(headers),
                *("| " + " | ".join(str(c) for c in r) + " |" for r in rows), ""]
    widths = [max(len(str(r[i])) for r in [headers] + rows) for i in range(len(headers))]

    def line(cells):
        return "  ".join(str(c).ljust(w) if i < 2 else str(c).rjust(w)
                         for i, (c, w) in enumerate(zip(cells, widths)))

    head = line(headers)
    return [head, "-" * len(head), *(line(r) for r in rows), ""]


def print_table(headers, rows):
    for line in table_lines(headers, rows, MARKDOWN):
        print(line)


def ok(entry):
    return entry is not None and "error" not in entry


def crunch_rows(label, runs):
    """The speed and size rows of one build."""
    speed_rows, size_rows = [], []
    for corpus in corpora_of(runs, "crunch9"):
        e = {k: runs.get(f"{k}/{corpus}") for k in CRUNCHERS}
        sample = next((x for x in e.values() if ok(x)), None)
        table = TABLES.get(int(sample.get("efficiency", -1)), "?") if sample else "?"
        original = sample.get("corpus_bytes", 0) if sample else 0

        def speed(a, b):
            return ratio(e[a], e[b], lambda x, y: throughput(x) / throughput(y))

        fast, slow = speed("crunch1", "zlib1"), speed("crunch9", "zlib9")
        goal9 = LEVEL9_GOALS.get(corpus, SPEED_GOAL)
        everywhere = threaded(runs, corpus, "all")
        slow_all = ratio(everywhere, e["zlib9"], lambda x, y: throughput(x) / throughput(y))
        sizes = ratio(e["crunch1"], e["crunch9"],
                      lambda x, y: x["encoded_bytes"] / y["encoded_bytes"])
        speed_rows.append([
            label, corpus, table,
            *(cell(e[k], lambda x: f"{throughput(x):.2f}") for k in CRUNCHERS),
            "-" if slow is None else f"{slow:.2f}x",
            f">={goal9:.1f}x {verdict(slow, goal9, True)}",
            "-" if slow_all is None else f"{slow_all:.2f}x",
            f">={ALL_THREADS_GOAL:.1f}x {verdict(slow_all, ALL_THREADS_GOAL, True)}",
            "-" if fast is None else f"{fast:.2f}x",
            f">={SPEED_GOAL:.1f}x {verdict(fast, SPEED_GOAL, True)}",
        ])

        def size(x):
            return f"{x['encoded_bytes']:.0f} ({100.0 * x['encoded_bytes'] / original:.1f}%)"

        size_rows.append([
            label, corpus, table, f"{original:.0f}",
            *(cell(e[k], size) for k in CRUNCHERS),
            "-" if sizes is None else f"{sizes:.4f}",
            f"<={LEVEL1_SIZE_GOAL:.2f} {verdict(sizes, LEVEL1_SIZE_GOAL, False)}",
        ])

    return speed_rows, size_rows


def worst_case_rows(label, runs):
    """Level 9's time per byte on each corpus over the text corpus's."""
    rows = []
    base = runs.get(f"crunch9/{WORST_CASE_BASE}")
    base1 = runs.get(f"crunch1/{WORST_CASE_BASE}")
    for corpus in corpora_of(runs, "crunch9"):
        e9, e1 = runs.get(f"crunch9/{corpus}"), runs.get(f"crunch1/{corpus}")
        slower = ratio(base, e9, lambda x, y: throughput(x) / throughput(y))
        slower1 = ratio(base1, e1, lambda x, y: throughput(x) / throughput(y))
        rows.append([
            label, corpus,
            cell(e9, lambda x: f"{throughput(x):.2f}"),
            "-" if slower is None else f"{slower:.2f}x",
            f"<={WORST_CASE_GOAL:.0f}x {verdict(slower, WORST_CASE_GOAL, False)}",
            cell(e1, lambda x: f"{throughput(x):.2f}"),
            "-" if slower1 is None else f"{slower1:.2f}x",
        ])
    return rows


def speedup_rows(label, runs):
    """Level 9 on 1, 2, 4, 8 and all threads over level 9 on one thread."""
    rows = []
    for corpus in corpora_of(runs, "crunch9"):
        entries = [threaded(runs, corpus, t) for t in THREAD_COUNTS]
        if all(x is None for x in entries):
            continue
        one = entries[0] or runs.get(f"crunch9/{corpus}")
        rows.append([
            label, corpus,
            *("-" if x is None else cell(x, lambda y: f"{throughput(y) / throughput(one):.2f}x")
              if ok(one) else "-" for x in entries),
        ])
    return rows


def optimum_rows(label, runs):
    """Level 9 against the exact optimum, per corpus and per real file."""
    rows = []
    for name, entry in runs.items():
        kind, _, corpus = name.partition("/")
        if kind != "optimum":
            continue
        above, goal, table = "-", "-", "?"
        if ok(entry):
            table = TABLES.get(int(entry.get("efficiency", -1)), "?")
            if entry.get("optimum_bits", 0) > 0:
                excess = entry["level9_bits"] / entry["optimum_bits"] - 1.0
                above = f"{100.0 * excess:.1f}%"
                met = entry["level9_bits"] == entry["optimum_bits"]
                goal = "0.0% meets" if met else "0.0% below"
        rows.append([
            label, corpus, table,
            cell(entry, lambda x: f"{x['slices']:.0f} x {x['slice_bytes']:.0f}"),
            cell(entry, lambda x: f"{x['level9_bits']:.0f}"),
            cell(entry, lambda x: f"{x['optimum_bits']:.0f}"),
            above, goal,
        ])
    return rows


# The table chosen for each file: within this much of the coordinate
# search's image, in at most this many times one level-9 crunch at best.
TABLE_SIZE_GOAL = 0.005
TABLE_TIME_GOAL = 4.0


def table_rows(label, runs):
    """Per corpus: the image at best, with the table chosen (auto) and with
    the best table of a full coordinate search at level 9; auto's time over
    one level-9 crunch at best."""
    rows = []
    for name, entry in runs.items():
        kind, _, corpus = name.partition("/")
        if kind != "tables":
            continue
        if not ok(entry):
            rows.append([label, corpus] + ["-"] * 9)
            continue
        best, chosen, found = entry["best_bytes"], entry["auto_bytes"], entry["search_bytes"]
        over = chosen / found - 1.0
        ratio_value = entry["auto_over_best"]
        widths = lambda prefix: " ".join(f"{entry[prefix + str(k)]:.0f}" for k in range(4))
        rows.append([
            label, corpus, f"{best:.0f}", f"{chosen:.0f} ({100.0 * (chosen / best - 1.0):+.1f}%)",
            f"{found:.0f} ({100.0 * (found / best - 1.0):+.1f}%)", widths("auto_w"),
            widths("search_w"), f"{100.0 * over:+.2f}%",
            f"<={100.0 * TABLE_SIZE_GOAL:.1f}% {verdict(-over, -TABLE_SIZE_GOAL, True)}",
            f"{ratio_value:.2f}x",
            f"<={TABLE_TIME_GOAL:.0f}x {verdict(ratio_value, TABLE_TIME_GOAL, False)}",
        ])
    return rows


def heap_rows(label, context, runs):
    rows = []
    for name, entry in runs.items():
        kind, _, level = name.partition("/")
        if kind != "crunch-heap":
            continue
        stated = "-"
        stated_line = "-"
        if ok(entry) and "stated_bytes" in entry:
            stated = f"{entry['stated_bytes']:.0f}"
            large, small = entry["corpus_bytes"], entry.get("small_corpus_bytes", 0)
            if large > small > 0:
                per = (entry["stated_bytes"] - entry["small_stated_bytes"]) / (large - small)
                stated_line = f"{per:.3f} + {entry['stated_bytes'] - per * large:.0f}"
        if not ok(entry) or "peak_heap_bytes" not in entry:
            rows.append([label, level, context.get("heap_counting", "?"),
                         cell(entry, lambda x: f"{throughput(x):.2f}"), "-", "-", "-", "-",
                         stated, stated_line, "-"])
            continue
        within = entry["peak_heap_bytes"] <= entry.get("stated_bytes", 0)
        rows.append([
            label, level, context.get("heap_counting", "?"),
            f"{throughput(entry):.2f}",
            f"{entry['peak_heap_bytes']:.0f}",
            f"{entry['small_peak_heap_bytes']:.0f}",
            f"{entry['heap_per_byte']:.3f}",
            f"{entry['heap_fixed_bytes']:.0f}",
            stated, stated_line,
            "-" if stated == "-" else ("within" if within else "ABOVE"),
        ])
    return rows


def main(argv):
    global MARKDOWN
    if argv and argv[0] == "--markdown":
        MARKDOWN = True
        argv = argv[1:]
    builds = []
    for arg in argv:
        label, sep, path = arg.partition("=")
        if not sep:
            label, path = path or arg, arg
        try:
            builds.append((label, *load_runs(path)))
        except (OSError, ValueError) as e:
            print(f"ratios: cannot read {path}: {e}", file=sys.stderr)
            return 1
    if not builds:
        print(__doc__, file=sys.stderr)
        return 1

    errors = []
    decoder_rows, file_rows, size_rows = [], [], []
    crunch_speed, crunch_size, crunch_optimum, crunch_heap = [], [], [], []
    worst_case, speedups = [], []
    crunch_tables = []
    for label, context, runs in builds:
        speeds, sizes = crunch_rows(label, runs)
        crunch_speed += speeds
        crunch_size += sizes
        worst_case += worst_case_rows(label, runs)
        speedups += speedup_rows(label, runs)
        crunch_optimum += optimum_rows(label, runs)
        crunch_heap += heap_rows(label, context, runs)
        crunch_tables += table_rows(label, runs)
        for name, entry in runs.items():
            if "error" in entry:
                errors.append(f"{label} {name}: {entry['error']}")
        for corpus in corpora_of(runs, "decrunch"):
            e = {k: runs.get(f"{k}/{corpus}") for k in DECODERS}

            def speedup(peer):
                return ratio(e["decrunch"], e[peer], lambda a, b: throughput(a) / throughput(b))

            ratio_cells, goal_cells = [], []
            for _, peer in PEERS:
                value = speedup(peer)
                goal = GOALS.get(peer, {}).get(corpus)
                ratio_cells.append("-" if value is None else f"{value:.2f}x")
                goal_cells.append("-" if goal is None else
                                  f">={goal:.1f}x {verdict(value, goal, True)}")
            vs_reference = speedup("reference")
            decoder_rows.append([
                label, corpus,
                *(cell(e[k], lambda x: f"{throughput(x):.1f}") for k in DECODERS),
                *ratio_cells,
                "-" if vs_reference is None else f"{vs_reference:.2f}x",
                *goal_cells,
            ])
            sample = next((x for x in e.values() if ok(x)), None)
            if sample is not None:
                original = sample.get("corpus_bytes", 0)
                crunched = sample.get("crunched_bytes", 0)
                deflated = sample.get("zlib_bytes", 0)
                lz4 = sample.get("lz4_bytes", 0)
                size_rows.append([
                    label, corpus, f"{original:.0f}",
                    f"{crunched:.0f} ({100.0 * crunched / original:.1f}%)",
                    f"{deflated:.0f} ({100.0 * deflated / original:.1f}%)",
                    f"{lz4:.0f} ({100.0 * lz4 / original:.1f}%)",
                ])
        decrunch, copy = runs.get("file/decrunch"), runs.get("file/copy")
        if decrunch is not None or copy is not None:
            over = ratio(decrunch, copy, lambda a, b: seconds(a) / seconds(b))
            heap = "-"
            extra = "-"
            if decrunch is not None and "peak_heap_bytes" in decrunch:
                heap = f"{decrunch['peak_heap_bytes']:.0f}"
                extra = f"{decrunch['peak_heap_over_buffers']:+.0f}"
            file_rows.append([
                label, context.get("heap_counting", "?"),
                cell(decrunch, lambda x: f"{seconds(x) * 1e3:.2f}"),
                cell(copy, lambda x: f"{seconds(x) * 1e3:.2f}"),
                "-" if over is None else f"{over:.2f}x",
                f"<={FILE_GOAL:.1f}x {verdict(over, FILE_GOAL, False)}",
                heap, extra,
            ])

    print("Decrunch throughput in MiB/s of output (fastest repetition); ratios are"
          " throughput over throughput.")
    print_table(["build", "corpus", "decrunch", "reference", "zlib", "libdeflate", "LZ4",
                 "memcpy", *(f"dec/{name}" for name, _ in PEERS), "dec/reference",
                 *(f"goal {name}" for name, _ in PEERS)], decoder_rows)
    print("ppDecrunchFile of the largest entry (16,777,215 bytes) against one fread and one"
          " fwrite of the same sizes; peak heap of one call, and its excess over the"
          " file's length plus the decrunched size.")
    print_table(["build", "heap counted", "file ms", "copy ms", "file/copy", "goal",
                 "peak heap B", "over buffers B"], file_rows)
    print("Sizes in bytes: the corpus, crunched (widths 9 10 12 13, or 9 9 9 9 for"
          " text-9999), zlib level 6 and LZ4's default.")
    print_table(["build", "corpus", "corpus", "crunched", "zlib", "LZ4"], size_rows)
    if crunch_speed:
        print("Crunch throughput in MiB/s of source (fastest repetition): ppCrunchBuffer"
              " levels 1 and 9 at the table shown, zlib levels 1 and 9, liblzma preset 9;"
              " ratios are throughput over throughput.")
        print_table(["build", "corpus", "table", "level 1", "level 9", "zlib 1", "zlib 9",
                     "xz 9", "9/zlib9", "goal", "9 all/zlib9", "goal", "1/zlib1", "goal"],
                    crunch_speed)
        print("Crunched sizes in bytes (share of the corpus); level 1 / level 9 is size over"
              " size.")
        print_table(["build", "corpus", "table", "corpus", "level 1", "level 9", "zlib 1",
                     "zlib 9", "xz 9", "1/9", "goal"], crunch_size)
    if speedups:
        print("Level 9's speed-up on several threads: throughput over its throughput on one"
              " thread, from the threaded rows threads9/CORPUS/T.")
        print_table(["build", "corpus", *(f"{t} threads" for t in THREAD_COUNTS)], speedups)
    if worst_case:
        print(f"Worst case: each corpus's level 9 throughput (MiB/s of source) and how many"
              f" times slower per byte than on the {WORST_CASE_BASE} corpus; the same for"
              f" level 1 beside it.")
        print_table(["build", "corpus", "level 9", f"x {WORST_CASE_BASE}", "goal", "level 1",
                     f"x {WORST_CASE_BASE}"], worst_case)
    if crunch_optimum:
        print("Level 9 against the exact optimum: token bits of level 9's images of slices"
              " of each corpus (and of real files, file:PATH) and the exact search's least"
              " bits for the same slices (before the padding to whole words).")
        print_table(["build", "corpus", "table", "slices x bytes", "level 9 bits",
                     "optimum bits", "above", "goal"], crunch_optimum)
    if crunch_heap:
        print("Cruncher's peak heap at the best table, per level: one call on 16,777,215"
              " bytes (MiB/s of that call) and one on its first quarter; the line through"
              " both as bytes per source byte plus a fixed part; what ppCrunchMemory(size,"
              " level, 1) states for 16 MiB and its line; the peak within the statement.")
        print_table(["build", "level", "heap counted", "MiB/s", "peak 16 MiB B", "peak 4 MiB B",
                     "B per byte", "fixed B", "stated 16 MiB B", "stated line", "peak"],
                    crunch_heap)
    if crunch_tables:
        print("The table for each file at level 9: image bytes at best (9 10 12 13), with"
              " the table chosen (auto) and with the best table of a full coordinate search"
              " (each width 1 to 16 in turn until nothing moves), the two tables, auto over"
              " the search, and auto's time over one crunch at best (fastest of three).")
        print_table(["build", "corpus", "best", "auto", "search", "auto table", "search table",
                     "auto/search", "goal", "time/best", "goal"], crunch_tables)
    for e in errors:
        print(f"ERROR {e}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
