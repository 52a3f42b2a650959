#!/usr/bin/env python3
"""The process benchmark's test: bench/process_bench.py --quick with the
programs of the build, and again with programs that write wrong outputs,
which its checks must refuse.

    bench/process_bench_test.py --ppcrunch PATH --ppunpack PATH --work DIR

The quick run must measure every command on every input, with every
output checked, and give each goal a verdict; the corpora must come out of
bench/real_corpora.sh as the same bytes a second time. Each faulty program
stands in for one tool (first on PATH for gzip), and the run must fail
naming the command whose output was wrong.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "process_bench.py")
sys.path.insert(0, HERE)
import process_bench  # noqa: E402

# A program standing in for REAL: it runs REAL and then spoils the output
# as FAULT says, in the stream it writes or in the files of its -o folder.
#   flip     one byte in the middle of the output inverted (gzip: only when
#            it compresses, so its decoding stays true)
#   threads  on -T 0, the image crunched at the fast table instead: a good
#            file, but not the bytes of one thread
FAKE = r'''
import os, subprocess, sys

args = sys.argv[1:]
if FAULT == "threads" and "-T" in args and args[args.index("-T") + 1] == "0":
    args = ["-e", "fast"] + args
spoil = FAULT == "flip" and "--version" not in args and \
    not (os.path.basename(__file__) == "gzip" and "-d" in args)
run = subprocess.run([REAL] + args, stdout=subprocess.PIPE)


def flipped(data):
    if not data:
        return data
    middle = len(data) // 2
    return data[:middle] + bytes([data[middle] ^ 0xFF]) + data[middle + 1:]


out = run.stdout
if spoil and "-o" in args:
    folder = args[args.index("-o") + 1]
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(flipped(data))
elif spoil:
    out = flipped(out)
sys.stdout.buffer.write(out)
sys.exit(run.returncode)
'''

# name, the tool replaced, the fault, the one input run, the error wanted.
FAULT_CASES = (
    ("ppunpack writes a wrong byte", "ppunpack", "flip", "docs",
     r"^docs: ppunpack: output differs"),
    ("ppunpack writes a wrong byte into each of many files", "ppunpack", "flip", "small-files",
     r"^small-files: ppunpack: output differs"),
    ("ppcrunch writes a damaged image", "ppcrunch", "flip", "docs",
     r"^docs: -1: (output differs|ppunpack could not decode it)"),
    ("ppcrunch writes damaged images of many files", "ppcrunch", "flip", "small-files",
     r"^small-files: -1: (output differs|ppunpack could not decode it)"),
    ("gzip writes a damaged stream", "gzip", "flip", "docs",
     r"^docs: gzip -1: (output differs|gzip could not decode it)"),
    ("ppcrunch -T 0 writes other bytes than one thread", "ppcrunch", "threads", "period-8193",
     r"^period-8193: -9 -T 0: differs from the image of one thread"),
    ("ppcrunch -T 0 writes other bytes than one thread for many files", "ppcrunch", "threads",
     "small-files", r"^small-files: -9 -T 0: differs from the image of one thread"),
)


def fake(folder, name, real, fault):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"#!{sys.executable}\nREAL = {real!r}\nFAULT = {fault!r}\n{FAKE}")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def run_bench(work, ppcrunch, ppunpack, extra, path_first=None):
    env = dict(os.environ)
    if path_first:
        env["PATH"] = path_first + os.pathsep + env["PATH"]
    argv = [sys.executable, SCRIPT, "--quick", "--ppcrunch", ppcrunch, "--ppunpack", ppunpack,
            "--work", work, "--markdown", os.path.join(work, "bench-process.md"),
            "--json", os.path.join(work, "bench-process.json"), *extra]
    return subprocess.run(argv, capture_output=True, text=True, env=env)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_quick_run(work, ppcrunch, ppunpack):
    """Every command on every input measured, checked and judged."""
    failures = []
    r = run_bench(work, ppcrunch, ppunpack, [])
    if r.returncode != 0:
        return [f"the quick run failed ({r.returncode}):\n{r.stdout[-3000:]}\n{r.stderr}"]
    with open(os.path.join(work, "bench-process.json"), encoding="utf-8") as f:
        report = json.load(f)
    with open(os.path.join(work, "bench-process.md"), encoding="utf-8") as f:
        markdown = f.read()
    names = list(report["inputs"])
    wanted = [*process_bench.REAL_CORPORA, "period-4096", "period-8193", "period-12000",
              "one-byte", "zero-runs", "padded", process_bench.SMALL_FILES]
    if names != wanted:
        failures.append(f"inputs {names}, wanted {wanted}")
    tools = {k: v for k, v in report["tools"].items() if v}
    tools.update(ppcrunch=ppcrunch, ppunpack=ppunpack)
    for name, entry in report["inputs"].items():
        searched = entry["period"] is not None
        keys = {c.key for c in process_bench.commands(tools, (9, 10, 12, 13) if searched else None)}
        if set(entry["results"]) != keys:
            failures.append(f"{name}: commands {sorted(entry['results'])}, wanted {sorted(keys)}")
        for key, result in entry["results"].items():
            if result.get("error") or not result.get("bytes") or not result.get("wall"):
                failures.append(f"{name}: {key} not measured: {result}")
        for key, goal in entry["goals"].items():
            if goal["value"] is None or goal["verdict"] not in ("meets", "below"):
                failures.append(f"{name}: goal {key} without a verdict: {goal}")
        if not re.search(rf"^\| {re.escape(name)} \|", markdown, re.M):
            failures.append(f"{name}: no row in the Markdown tables")
    corpora = os.path.join(work, "corpora")
    for name in process_bench.REAL_CORPORA:
        if sha256(os.path.join(corpora, name)) != report["inputs"][name]["sha256"]:
            failures.append(f"{name}: the JSON's sha256 is not the corpus's")
    if "memory" not in report or len(report["memory"]["tables"]) != 5:
        failures.append("no peak memory for the five tables")
    if shutil.which("valgrind"):
        for corpus, counted in report.get("instructions", {"docs": None}).items():
            values = (counted or {}).get("instructions", {})
            if not values or any(v is None or v <= 0 for v in values.values()):
                failures.append(f"{corpus}: instructions not counted: {counted}")
    again = os.path.join(work, "corpora-again")
    made = subprocess.run(["bash", os.path.join(HERE, "real_corpora.sh"), "--size",
                           str(process_bench.QUICK.corpus_bytes), again],
                          capture_output=True, text=True)
    if made.returncode != 0:
        failures.append(f"real_corpora.sh failed the second time: {made.stderr}")
    else:
        for name in process_bench.REAL_CORPORA:
            if sha256(os.path.join(again, name)) != sha256(os.path.join(corpora, name)):
                failures.append(f"{name}: real_corpora.sh made other bytes the second time")
    return failures


def check_fault(work, ppcrunch, ppunpack, case):
    name, tool, fault, only, wanted = case
    fakes = os.path.join(work, "fakes")
    shutil.rmtree(fakes, ignore_errors=True)
    os.makedirs(fakes)
    programs = {"ppcrunch": ppcrunch, "ppunpack": ppunpack}
    real = programs.get(tool) or shutil.which(tool)
    if real is None:
        return []
    stand_in = fake(fakes, tool, real, fault)
    if tool in programs:
        programs[tool] = stand_in
    r = run_bench(work, programs["ppcrunch"], programs["ppunpack"],
                  ["--only", only, "--no-instructions"], None if tool in ("ppcrunch",
                                                                          "ppunpack") else fakes)
    errors = [line[len("ERROR "):] for line in r.stdout.splitlines() if line.startswith("ERROR ")]
    if r.returncode != 1 or not any(re.search(wanted, e) for e in errors):
        return [f"{name}: exit status {r.returncode}, errors {errors}, wanted /{wanted}/\n"
                f"{r.stderr}"]
    return []


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--ppcrunch", required=True)
    parser.add_argument("--ppunpack", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args(argv)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    ppcrunch, ppunpack = os.path.abspath(args.ppcrunch), os.path.abspath(args.ppunpack)
    failures = check_quick_run(args.work, ppcrunch, ppunpack)
    for case in FAULT_CASES:
        failures += check_fault(args.work, ppcrunch, ppunpack, case)
    for f in failures:
        print(f"FAIL {f}")
    print(f"process_bench_test: {1 + len(FAULT_CASES)} runs, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
