#!/usr/bin/env node
// `vormex` (npx vormex): the package's functions as a command line with
// ppcrunch's and ppunpack's main options and messages: crunch FILE to
// FILE.pp, -d decrunch (NAME.pp to NAME, another crunched file to
// NAME.out), -t test, -l list; -c to standard output, -f to replace, -k
// accepted (the source is always kept). Each failure is one line
// "vormex: FILE: reason" and does not stop the others; the status is 0, 1
// when a file failed or the command line was wrong, 2 when a file was only
// passed over (already crunched).
//
// An output appears whole or not at all: it is written to a temporary file
// beside it that takes the source's mode and times, then renamed into
// place; an interruption removes it.
import { openAsBlob, readFileSync, rmSync } from "node:fs";
import { chmod, open, readFile, rename, rm, stat, utimes } from "node:fs/promises";
import { basename, dirname, join } from "node:path";

import { EFFICIENCIES, LEVEL_MAX, MAX_DECRUNCHED_SIZE, PPERR, TABLES, crunch, decrunch, init, inspect, test } from "../index.mjs";

const PROGRAM = "vormex";
const OK = 0;
const FAILED = 1;
const WARNED = 2;

const help = `Usage: ${PROGRAM} [OPTION]... [FILE]...
Crunch files into PowerPacker (PP20) files, or decrunch, test or list them.
Each FILE is crunched beside itself into FILE.pp; the source is kept. With
no FILE, or when FILE is -, read standard input and write standard output.

  -c, --stdout           write to standard output
  -d, --decrunch         decrunch: NAME.pp gives NAME, another file NAME.out;
      --decompress       is the same
  -e, --efficiency=NAME  offset widths: ${EFFICIENCIES.join(", ")} (best by default)
  -w, --widths=W0,W1,W2,W3  these offset widths, each 1 to 16
  -1 ... -9              effort: -1 the fastest, -9 (the default) the smallest
      --fast, --best     -1 and -9
  -t, --test             decrunch crunched files in memory; report damaged ones
  -l, --list             list crunched files: sizes, ratio, widths, skip count
  -f, --force            replace existing outputs, crunch crunched files again,
                         write to a terminal
  -k, --keep             accepted as in gzip and xz; the source is always kept
  -q, --quiet            do not report files passed over; no heading for -l
  -v, --verbose          say what became of each file
  -h, --help             show this help and exit
  -V, --version          show the version and exit
`;

class UsageError extends Error {}

const alternatives = (names) => `${names.slice(0, -1).join(", ")} or ${names.at(-1)}`;

// Long options by name: the short letter they stand for, and whether they
// take a value. A prefix that names one option alone is that option.
const longOptions = {
  stdout: ["c"],
  decrunch: ["d"],
  decompress: ["d"],
  efficiency: ["e", true],
  widths: ["w", true],
  fast: ["1"],
  best: ["9"],
  test: ["t"],
  list: ["l"],
  force: ["f"],
  keep: ["k"],
  quiet: ["q"],
  verbose: ["v"],
  help: ["h"],
  version: ["V"],
};
const shortWithValue = new Set(["e", "w"]);
const shortFlags = new Set(["c", "d", "t", "l", "f", "k", "q", "v", "h", "V", ..."123456789"]);

function parse(args) {
  const o = { mode: "crunch", stdout: false, force: false, verbose: false, quiet: false, level: LEVEL_MAX, table: {}, files: [] };
  const take = (letter, value) => {
    if (letter === "c") o.stdout = true;
    else if (letter === "d") o.mode = "decrunch";
    else if (letter === "t") o.mode = "test";
    else if (letter === "l") o.mode = "list";
    else if (letter === "f") o.force = true;
    else if (letter === "q") o.quiet = true;
    else if (letter === "v") o.verbose = true;
    else if (letter === "h" || letter === "V") o.exit = letter;
    else if (letter === "e") {
      if (!EFFICIENCIES.includes(value)) throw new UsageError(`unknown efficiency '${value}' (${alternatives(EFFICIENCIES)})`);
      o.table = { efficiency: value };
    } else if (letter === "w") {
      const widths = value.split(",").map((w) => (/^\d+$/.test(w) ? Number(w) : NaN));
      if (widths.length !== 4 || !widths.every((w) => w >= 1 && w <= 16)) {
        throw new UsageError(`widths must be four numbers of 1 to 16, such as 9,10,12,13: '${value}'`);
      }
      o.table = { widths };
    } else if (/^[1-9]$/.test(letter)) o.level = Number(letter);
  };
  for (let i = 0; i < args.length; ++i) {
    const arg = args[i];
    if (arg === "--") {
      o.files.push(...args.slice(i + 1));
      break;
    }
    if (arg.startsWith("--")) {
      const [name, inline] = arg.slice(2).split(/=(.*)/s, 2);
      const names = Object.keys(longOptions).filter((n) => n.startsWith(name));
      const letters = new Set(names.map((n) => longOptions[n][0]));
      const exact = longOptions[name] ? [name] : names;
      if (names.length === 0 || (letters.size > 1 && !longOptions[name])) {
        throw new UsageError(names.length === 0 ? `unknown option '${arg}'` : `option '${arg}' is ambiguous`);
      }
      const [letter, valued] = longOptions[exact[0]];
      if (valued) {
        const value = inline ?? args[++i];
        if (value === undefined) throw new UsageError(`option '--${exact[0]}' needs a value`);
        take(letter, value);
      } else {
        if (inline !== undefined) throw new UsageError(`option '--${exact[0]}' takes no value`);
        take(letter);
      }
    } else if (arg.startsWith("-") && arg !== "-") {
      for (let k = 1; k < arg.length; ++k) {
        const letter = arg[k];
        if (shortWithValue.has(letter)) {
          const value = k + 1 < arg.length ? arg.slice(k + 1) : args[++i];
          if (value === undefined) throw new UsageError(`option '-${letter}' needs a value`);
          take(letter, value);
          break;
        }
        if (!shortFlags.has(letter)) throw new UsageError(`unknown option '-${letter}'`);
        take(letter);
      }
    } else {
      o.files.push(arg);
    }
  }
  if (o.files.length === 0) o.files.push("-");
  if (o.mode === "crunch" && o.stdout && o.files.length > 1) {
    throw new UsageError("-c takes one file: a crunched file holds one");
  }
  return o;
}

const say = (text) => process.stderr.write(text);
const fileLine = (name, reason) => `${PROGRAM}: ${name}: ${reason}\n`;

// A failure of one file, with its status.
class FileFailure extends Error {
  constructor(reason, status = FAILED) {
    super(reason);
    this.status = status;
  }
}

function reasonOf(error) {
  if (error instanceof FileFailure) return error;
  if (error?.code === PPERR.NOTPP) return new FileFailure("not a crunched file");
  if (error?.code === PPERR.DATA) return new FileFailure("damaged data");
  if (error?.code === PPERR.TOOLARGE) return new FileFailure("too large for a PP20 file");
  if (error?.code === PPERR.NOMEM) return new FileFailure("out of memory");
  if (error?.code === "ENOENT" || error?.code === "EACCES") return new FileFailure(`cannot open: ${systemReason(error)}`);
  if (error?.code === "EISDIR") return new FileFailure("is a folder", WARNED);
  return new FileFailure(error?.message ?? String(error));
}

// The system's words for a failed call, as strerror gives them: Node's
// message without its code and call, capitalised.
function systemReason(error) {
  const words = error.message.replace(/^[A-Z]+: /, "").replace(/, [a-z]+ '.*$/, "");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

async function readSource(name) {
  if (name === "-") {
    const chunks = [];
    for await (const chunk of process.stdin) chunks.push(chunk);
    return new Uint8Array(Buffer.concat(chunks));
  }
  return new Uint8Array(await readFile(name));
}

// The temporary files being written, removed when the run is interrupted.
const temporaries = new Set();
for (const [signal, number] of [["SIGINT", 2], ["SIGTERM", 15], ["SIGHUP", 1]]) {
  process.on(signal, () => {
    for (const path of temporaries) rmSync(path, { force: true });
    process.exit(128 + number);
  });
}

// Writes `bytes` to `output` whole or not at all, with the source's mode
// and times; an existing output only under -f.
async function writeWhole(output, bytes, source, force) {
  if (!force) {
    try {
      await stat(output);
      throw new FileFailure(`${output} exists; -f replaces it`);
    } catch (error) {
      if (error instanceof FileFailure) throw error;
    }
  }
  const temporary = join(dirname(output), `.${basename(output)}.${process.pid}.tmp`);
  let handle;
  try {
    temporaries.add(temporary);
    handle = await open(temporary, "wx", 0o600);
    await handle.writeFile(bytes);
    await handle.close();
    handle = undefined;
    const facts = await stat(source);
    await chmod(temporary, facts.mode & 0o7777);
    await utimes(temporary, facts.atime, facts.mtime);
    await rename(temporary, output);
  } catch (error) {
    await handle?.close();
    await rm(temporary, { force: true });
    if (error instanceof FileFailure) throw error;
    throw new FileFailure(`cannot write ${output}: ${systemReason(error)}`);
  } finally {
    temporaries.delete(temporary);
  }
}

function toStdout(bytes, kind, force) {
  if (process.stdout.isTTY && !force) throw new FileFailure(`${kind} data not written to a terminal; -f writes it`);
  return new Promise((resolve, reject) => process.stdout.write(bytes, (error) => (error ? reject(error) : resolve())));
}

const isMagic = (bytes) => bytes.length >= 4 && String.fromCharCode(...bytes.subarray(0, 4)) === "PP20";

function ratioText(numerator, denominator) {
  if (denominator === 0) return "  ---";
  const ratio = numerator / denominator;
  const digits = ratio < 9.9995 ? 3 : ratio < 99.995 ? 2 : ratio < 999.95 ? 1 : 0;
  return ratio.toFixed(digits).padStart(5);
}

async function crunchOne(name, o) {
  const bytes = await readSource(name);
  if (isMagic(bytes) && !o.force) throw new FileFailure("already crunched; -f crunches it again", WARNED);
  if (bytes.length > MAX_DECRUNCHED_SIZE) throw new FileFailure("too large for a PP20 file");
  const length = bytes.length;
  const source = o.verbose ? bytes.slice() : null;
  const image = await crunch(bytes, { ...o.table, level: o.level, transfer: true });
  const output = `${name}.pp`;
  if (o.stdout || name === "-") await toStdout(image, "crunched", o.force);
  else await writeWhole(output, image, name, o.force);
  if (o.verbose) {
    const facts = inspect(image);
    let note = `${length} -> ${image.length} bytes, ratio ${ratioText(image.length, length)}, ${facts.standard ? facts.table : "not standard"} ${facts.widths.join(" ")}`;
    // A table that is not standard is set against the best one at the level.
    if (!facts.standard) {
      const best = TABLES.find((t) => t.name === "best");
      const standard = await crunch(source, { efficiency: best.name, level: o.level });
      const change = (image.length / standard.length - 1) * 100;
      note += ` (${best.name} ${best.widths.join(" ")}: ${standard.length} bytes, ${change >= 0 ? "+" : ""}${change.toFixed(1)}%)`;
    }
    say(fileLine(name, `${note}, ${o.stdout || name === "-" ? "standard output" : output}`));
  }
}

async function decrunchOne(name, o) {
  if (name === "-" && process.stdin.isTTY) throw new FileFailure("crunched data not read from a terminal");
  const out = await decrunch(await readSource(name), { transfer: true });
  const output = /\.pp$/i.test(name) ? name.slice(0, -3) : `${name}.out`;
  if (o.stdout || name === "-") {
    if (process.stdout.isTTY && !o.stdout) throw new FileFailure("decrunched data not written to a terminal; -c writes it");
    await new Promise((resolve, reject) => process.stdout.write(out, (e) => (e ? reject(e) : resolve())));
  } else {
    await writeWhole(output, out, name, o.force);
  }
  if (o.verbose) say(fileLine(name, `${out.length} bytes, ${o.stdout || name === "-" ? "standard output" : output}`));
}

async function testOne(name, o) {
  const code = await test(await readSource(name), { transfer: true });
  if (code !== PPERR.OK) throw reasonOf({ code });
  if (o.verbose) say(`${name}: OK\n`);
}

// -l reads each file's two ends alone, through a Blob.
async function listOne(name, o, totals) {
  const facts = name === "-" ? inspect(await readSource(name)) : await inspect(await openAsBlob(name));
  if (!facts.crunched) throw new FileFailure("not a crunched file");
  totals.decrunched += facts.decrunchedSize;
  totals.crunched += facts.size;
  totals.files += 1;
  let line = `${String(facts.decrunchedSize).padStart(12)}${String(facts.size).padStart(12)}  ${ratioText(facts.size, facts.decrunchedSize)}  ${facts.widths.join(" ").padEnd(15)} ${String(facts.skip).padStart(3)}  `;
  if (o.verbose) line += `${(facts.standard ? facts.table : "not standard").padEnd(12)}  `;
  process.stdout.write(`${line}${name}\n`);
}

async function main(args) {
  let o;
  try {
    o = parse(args);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    say(`${PROGRAM}: ${error.message}\nTry '${PROGRAM} --help' for more.\n`);
    return FAILED;
  }
  if (o.exit === "h") {
    process.stdout.write(help);
    return OK;
  }
  if (o.exit === "V") {
    const manifest = JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8"));
    process.stdout.write(`${PROGRAM} ${manifest.version}\n`);
    return OK;
  }
  // One file at a time, each crunched on one thread as before: the threaded
  // build would only add its start.
  await init({ threads: false });
  const totals = { decrunched: 0, crunched: 0, files: 0 };
  if (o.mode === "list" && !o.quiet) {
    process.stdout.write(`  decrunched    crunched  ratio  widths       skip  ${o.verbose ? "table         " : ""}name\n`);
  }
  const work = { crunch: crunchOne, decrunch: decrunchOne, test: testOne, list: listOne }[o.mode];
  let status = OK;
  for (const name of o.files) {
    try {
      await work(name, o, totals);
    } catch (error) {
      const failure = reasonOf(error);
      if (failure.status !== WARNED || !o.quiet) say(fileLine(name, failure.message));
      if (failure.status === FAILED || status === OK) status = failure.status;
    }
  }
  if (o.mode === "list" && o.files.length > 1) {
    const ratio = ratioText(totals.crunched, totals.decrunched);
    process.stdout.write(
      `${String(totals.decrunched).padStart(12)}${String(totals.crunched).padStart(12)}  ${ratio}  ${"".padEnd(15)} ${"".padStart(3)}  ${o.verbose ? "              " : ""}${totals.files} files\n`,
    );
  }
  return status;
}

process.exitCode = await main(process.argv.slice(2));
