"""The tables of the process benchmark, from its report (the JSON that
bench/process_bench.py writes) alone: each is (caption, headers, rows) for
ratios.table_lines.

    bench/process_tables.py [--markdown] build/bench-process.json

prints them again from a report.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ratios import table_lines  # noqa: E402

MIB = 1024 * 1024
# The decoders: their throughput is of what they write.
DECODERS = ("ppunpack", "gunzip")


def shown(value, digits=2, suffix="x"):
    return "-" if value is None else f"{value:.{digits}f}{suffix}"


def field_ratio(results, a, b, field):
    x, y = results.get(a) or {}, results.get(b) or {}
    if x.get("error") or y.get("error") or not x.get(field) or not y.get(field):
        return None
    return x[field] / y[field]


def run_table(report):
    machine = report["machine"]
    rows = [["processors", str(machine["processors"])],
            ["load before", " ".join(f"{x:.1f}" for x in machine["load_before"])],
            ["load after", " ".join(f"{x:.1f}" for x in machine["load_after"])],
            ["seconds", f"{machine['seconds']:.0f}"],
            ["rounds", str(report["settings"]["repeats"])],
            *([name, v or "?"] for name, v in report["versions"].items())]
    return ("The run: the machine's processors and load (1, 5 and 15 minutes), its length,"
            " the rounds and each program's version.", ["what", "value"], rows)


def inputs_table(report):
    rows = [[name, e["kind"], str(e["bytes"]), str(e["files"]), e["sha256"][:16]]
            for name, e in report["inputs"].items()]
    return ("Inputs: the real corpora (bench/real_corpora.sh), the shapes"
            " (bench/process_shapes.py) and the small files cut from the corpora; the first"
            " 16 digits of each one's sha256 (of its files one after the other).",
            ["input", "kind", "bytes", "files", "sha256"], rows)


def throughput_table(report):
    columns = report["columns"]

    def cell(run, source_bytes):
        if not run:
            return "-"
        if run.get("error") or not run.get("wall"):
            return "ERROR"
        return f"{source_bytes / run['wall'] / MIB:.1f}"

    rows = [[name, e["kind"], *(cell(e["results"].get(k), e["bytes"]) for k, _ in columns)]
            for name, e in report["inputs"].items()]
    return (f"Throughput in MiB/s of source (of output for {' and '.join(DECODERS)}) from the"
            f" wall time, the least of {report['settings']['repeats']} interleaved rounds;"
            f" ppcrunch on one thread (-T 1) unless -T 0.",
            ["input", "kind", *(label for _, label in columns)], rows)


def processor_table(report):
    columns = report["columns"]

    def cell(run):
        return "-" if not run or "cpu" not in run else f"{run['cpu']:.3f}"

    rows = [[name, e["kind"], *(cell(e["results"].get(k)) for k, _ in columns)]
            for name, e in report["inputs"].items()]
    return (f"Processor time in seconds (user and system, all threads), the least of"
            f" {report['settings']['repeats']} rounds.",
            ["input", "kind", *(label for _, label in columns)], rows)


def size_table(report):
    columns = [(k, label) for k, label in report["columns"] if k not in DECODERS]

    def cell(run, source_bytes):
        if not run or "bytes" not in run:
            return "-"
        return f"{run['bytes']} ({100.0 * run['bytes'] / source_bytes:.1f}%)"

    rows = [[name, str(e["bytes"]), *(cell(e["results"].get(k), e["bytes"]) for k, _ in columns)]
            for name, e in report["inputs"].items()]
    return ("Output sizes in bytes (share of the source).",
            ["input", "bytes", *(label for _, label in columns)], rows)


def goal_table(report):
    labels = []
    for g in report["goals"]:
        if g["label"] not in labels:
            labels.append(g["label"])
    rows = []
    for name, e in report["inputs"].items():
        cells = {}
        for key, v in e["goals"].items():
            bound = f"{'>=' if v['at_least'] else '<='}{v['bound']:g}x"
            cells[v["label"]] = f"{shown(v['value'], 3)} ({bound} {v['verdict']})"
        rows.append([name, e["kind"], *(cells.get(label, "-") for label in labels)])
    held = "; ".join(f"{g['label']} {g['held_on']}" for g in report["goals"])
    return ("The goals: speed is wall time over wall time, size bytes over bytes; each value"
            f" with its bound and whether it meets it. Held on: {held}.",
            ["input", "kind", *labels], rows)


def monotony_table(report):
    rows = []
    for name, e in report["inputs"].items():
        m = e["monotony"]
        rows.append([name, *(f"{shown(c['ratio'])} {c['verdict']}" for c in m["speed"]),
                     *(f"{shown(c['ratio'], 3)} {c['verdict']}" for c in m["size"])])
    levels = len(rows[0]) // 2 + 1 if rows else 9
    return ("Monotony: level k's speed over level k+1's (wall time of k+1 over k), whose"
            " verdict holds level k against every higher level (at least as fast as each);"
            " level k's size over the least size of the levels below it (at most 1.0).",
            ["input", *(f"{k}/{k + 1}" for k in range(1, levels)),
             *(f"size {k}" for k in range(2, levels + 1))], rows)


def widths_table(report):
    rows = []
    for name, e in report["inputs"].items():
        r = e["results"]
        auto, searched = r.get("pp9-auto") or {}, r.get("pp9-widths")
        if e["kind"] == "small" or not auto:
            continue
        rows.append([
            name, " ".join(map(str, auto.get("widths") or ())) or "-",
            str(auto.get("bytes", "-")),
            " ".join(map(str, searched["widths"])) if searched else "-",
            str(searched.get("bytes", "-")) if searched else "-",
            shown(field_ratio(r, "pp9-auto", "pp9-widths", "bytes"), 4),
            str((r.get("pp9") or {}).get("bytes", "-")),
            shown(field_ratio(r, "pp9-auto", "pp9", "wall")),
        ])
    return ("The table for each file at level 9 on one thread: -e auto's widths and size, on"
            " the period shapes the widths of a search by processes (each width 1 to 16 in"
            " turn from 9 10 12 13, until nothing moves) and level 9's size with them, auto"
            " over those, the size at the best table (9 10 12 13) and auto's time over -9's.",
            ["input", "auto table", "auto bytes", "searched table", "searched bytes",
             "auto/searched", "-9 bytes", "auto time/-9"], rows)


def memory_table(report):
    memory = report.get("memory")
    if not memory:
        return None
    small, large = memory["sizes"]
    rows = []
    for table, m in memory["tables"].items():
        fixed = None if m.get("fixed") is None else m["fixed"] / MIB
        rows.append([table, *(str(p) if p else "ERROR" for p in m["peaks"]),
                     shown(m.get("per_byte"), 2, ""), shown(fixed, 1, ""), m["verdict"]])
    return (f"Level 9's peak resident memory on one thread (GNU time), per standard table, on the"
            f" first {small} and {large} bytes of {' and '.join(memory['source'])} one after"
            f" the other; the line through both as bytes per source byte and a fixed amount in"
            f" MiB; goal at most {memory['per_byte_bound']:g} B/byte +"
            f" {memory['fixed_bound'] / MIB:g} MiB from an empty source to"
            f" {memory['largest']} bytes.",
            ["table", f"peak {small} B", f"peak {large} B", "B per byte", "fixed MiB", "goal"],
            rows)


def instructions_table(report):
    counted = report.get("instructions")
    if not counted:
        return None
    labels, pairs = report["instruction_labels"], report["instruction_pairs"]
    rows = []
    for name, c in counted.items():
        per = {k: (None if v is None else v / c["bytes"]) for k, v in c["instructions"].items()}
        rows.append([name, str(c["bytes"]), *(shown(per.get(label), 1, "") for label in labels),
                     *(shown(per[a] / per[b] if per.get(a) and per.get(b) else None)
                       for a, b in pairs)])
    return ("Instructions per source byte (cachegrind's total over the bytes, the process's"
            " start included) on the first bytes of each corpus: ppcrunch on one thread and"
            " gzip, and ppcrunch's over gzip's.",
            ["corpus", "bytes", *labels, *(f"{a}/{b}" for a, b in pairs)], rows)


def tables(report):
    """(caption, headers, rows) of every table that the report has data for."""
    made = (run_table, inputs_table, throughput_table, processor_table, size_table,
            goal_table, monotony_table, widths_table, memory_table, instructions_table)
    return [t for t in (m(report) for m in made) if t is not None]


def main(argv):
    markdown = bool(argv) and argv[0] == "--markdown"
    paths = argv[1:] if markdown else argv
    if len(paths) != 1:
        print(__doc__, file=sys.stderr)
        return 1
    with open(paths[0], encoding="utf-8") as f:
        report = json.load(f)
    for caption, headers, rows in tables(report):
        print(caption)
        for line in table_lines(headers, rows, markdown):
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
