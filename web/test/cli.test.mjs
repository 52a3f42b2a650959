// The package's command line (bin/vormex.mjs, npx vormex) against ppcrunch
// with the same arguments in a copy of the same folder: the same outputs,
// files, messages (with the program's name) and exit status.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { cpSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";

import { corpus, packageDir, ppcrunchPath, scratch } from "./support.mjs";

const bin = join(packageDir, "bin/vormex.mjs");
const text = corpus(30000, 41);
const seed = join(scratch, "cli-seed");
mkdirSync(seed, { recursive: true });
writeFileSync(join(seed, "text"), text);
writeFileSync(join(seed, "other"), corpus(9000, 43));
writeFileSync(join(seed, "plain"), "not crunched\n");
const crunched = spawnSync(ppcrunchPath, ["-c", "-e", "good", join(seed, "text")]).stdout;
writeFileSync(join(seed, "sound.pp"), crunched);
const damaged = Buffer.from(crunched);
damaged[damaged.length - 4] = 0x0f;
writeFileSync(join(seed, "damaged.pp"), damaged);
writeFileSync(join(seed, "Upper.PP"), crunched);
writeFileSync(join(seed, "text.pp"), crunched);

// Every file of `dir` with its bytes.
const contents = (dir) => Object.fromEntries(readdirSync(dir).sort().map((name) => [name, readFileSync(join(dir, name))]));

let runs = 0;
// `program` with `args` in a fresh copy of the seed folder.
function runIn(program, args, input) {
  const dir = join(scratch, `cli-${++runs}`);
  cpSync(seed, dir, { recursive: true });
  const command = program === "vormex" ? ["node", [bin, ...args]] : [ppcrunchPath, args];
  const r = spawnSync(command[0], command[1], { cwd: dir, input: input ?? "", maxBuffer: 64 << 20 });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString().replaceAll("ppcrunch", "vormex"), files: contents(dir) };
}

const cases = [
  ["crunch, the defaults", ["text"]],
  ["crunch with a table and a level", ["-e", "fast", "-3", "text", "other"]],
  ["crunch with widths of one's own, grouped flags", ["-1kv", "-w", "8,13,11,16", "other"]],
  ["crunch with auto to standard output", ["-c", "-e", "auto", "text"]],
  ["crunch standard input", ["-2"], text],
  ["crunch, verbose, to standard output", ["-cv", "text"]],
  ["decrunch standard input", ["-d"], crunched],
  ["an output that exists, and -f", ["text", "other"]],
  ["an output that exists replaced under -f", ["-f", "--best", "other", "text"]],
  ["a crunched file is passed over", ["sound.pp", "other"]],
  ["a crunched file crunched again under -f", ["-f", "sound.pp"]],
  ["-c takes one file", ["-c", "text", "other"]],
  ["decrunch, NAME.pp and NAME.PP", ["-d", "-f", "text.pp", "Upper.PP"]],
  ["decrunch: damaged, plain, missing, sound", ["--decompress", "damaged.pp", "plain", "missing.pp", "sound.pp"]],
  ["decrunch to standard output", ["-dc", "sound.pp"]],
  ["test", ["-t", "sound.pp", "damaged.pp", "plain"]],
  ["test, verbose", ["-tv", "sound.pp"]],
  ["list", ["-l", "sound.pp", "text.pp"]],
  ["list one, verbose", ["--list", "-v", "sound.pp"]],
  ["list a plain file", ["-l", "plain", "sound.pp"]],
  ["an unknown option", ["-z", "text"]],
  ["an unknown efficiency", ["-e", "smallest", "text"]],
];

describe("vormex against ppcrunch", () => {
  for (const [name, args, input] of cases) {
    test(`${name}: ${args.join(" ")}`, () => {
      const theirs = runIn("ppcrunch", args, input);
      const ours = runIn("vormex", args, input);
      assert.equal(ours.stderr, theirs.stderr);
      assert.equal(ours.status, theirs.status);
      assert.deepEqual(ours.stdout, theirs.stdout);
      assert.deepEqual(ours.files, theirs.files);
    });
  }
});
