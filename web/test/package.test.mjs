// The package as npm packs it, in Node: round trips, the native programs'
// bytes, errors by code, progress and stopping.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { describe, test } from "node:test";

import { corpus, packageDir, ppcrunch, ppcrunchPath, ppunpack, root, run, scratch, scratchFile } from "./support.mjs";

const vx = await import(join(packageDir, "index.mjs"));
const { CRUNCH_OPTIONS, EFFICIENCIES, LEVEL_MAX, LEVEL_MIN, PPERR, TABLES, crunch, crunchSync, decrunchSync, inspect } = vx;
await vx.init();

const rejectsWith = (promise, code) => assert.rejects(promise, (error) => error.code === code);
const isAbortError = (error) => error instanceof DOMException && error.name === "AbortError";
const throwsWith = (fn, code) => assert.throws(fn, (error) => error instanceof Error && error.code === code);

// The trailer of `image` with another decrunched size.
function withSize(image, size) {
  const copy = image.slice();
  const at = copy.length - 4;
  copy[at] = (size >>> 16) & 255;
  copy[at + 1] = (size >>> 8) & 255;
  copy[at + 2] = size & 255;
  return copy;
}

describe("every table at every level", () => {
  const source = corpus(6000, 7);
  const sourcePath = scratchFile(source, "grid");
  TABLES.forEach((table, efficiency) => {
    test(`${table.name}: levels 1 to 9 round trip and equal ppcrunch's images`, () => {
      for (let level = 1; level <= 9; ++level) {
        const image = crunchSync(source, { efficiency, level });
        assert.deepEqual(image, ppcrunch(sourcePath, table.name, level), `level ${level}`);
        assert.deepEqual(decrunchSync(image), source, `level ${level}`);
        const facts = inspect(image);
        assert.deepEqual(facts.widths, [...table.widths]);
        assert.equal(facts.table, table.name);
        assert.equal(facts.decrunchedSize, source.length);
      }
    });
  });
  test("auto and explicit widths equal ppcrunch's -e auto and -w, and round trip", () => {
    for (const level of [1, 9]) {
      const auto = crunchSync(source, { efficiency: "auto", level });
      assert.deepEqual(auto, ppcrunch(sourcePath, "auto", level), `auto, level ${level}`);
      assert.deepEqual(crunchSync(source, { efficiency: 5, level }), auto);
      assert.deepEqual(decrunchSync(auto), source);
      const widths = [13, 11, 9, 1];
      const image = crunchSync(source, { widths, level });
      assert.deepEqual(image, run(ppcrunchPath, ["-c", "-f", "-w", widths.join(","), `-${level}`, sourcePath]));
      assert.deepEqual(inspect(image).widths, widths);
      assert.deepEqual(decrunchSync(image), source);
    }
  });
  test("a table by name is the table by index", () => {
    assert.deepEqual(crunchSync(source, { efficiency: "very-good", level: 4 }), crunchSync(source, { efficiency: 3, level: 4 }));
  });
  test("the defaults are best at level 9", () => {
    assert.deepEqual(crunchSync(source), ppcrunch(sourcePath, "best", 9));
  });
});

describe("the tree's own files, against ppcrunch and ppunpack", () => {
  const files = ["README.md", "decrunch/decruncher.cpp", "docs/doublecmd-listing.png", "tools/demo/intro.txt"];
  for (const name of files) {
    test(name, () => {
      const path = join(root, name);
      const source = new Uint8Array(readFileSync(path));
      for (const [table, level] of [["best", 9], ["fast", 1], ["good", 5]]) {
        const image = crunchSync(source, { efficiency: table, level });
        assert.deepEqual(image, ppcrunch(path, table, level), `${table} ${level}`);
        assert.deepEqual(decrunchSync(image), ppunpack(scratchFile(image)), `${table} ${level}`);
      }
    });
  }
  test("the demo's sample, made by another encoder, decrunches as ppunpack does", () => {
    const path = join(root, "tools/demo/intro.pp");
    const image = new Uint8Array(readFileSync(path));
    assert.deepEqual(decrunchSync(image), ppunpack(path));
    assert.deepEqual(decrunchSync(image), new Uint8Array(readFileSync(join(root, "tools/demo/intro.txt"))));
  });
  test("an empty source gives ppcrunch's 12-byte image and back", () => {
    const empty = new Uint8Array(0);
    const image = crunchSync(empty);
    assert.deepEqual(image, ppcrunch(scratchFile(empty), "best", 9));
    assert.equal(image.length, 12);
    assert.deepEqual(decrunchSync(image), empty);
    assert.equal(inspect(image).decrunchedSize, 0);
  });
});

describe("inspect", () => {
  test("a file that is not crunched", () => {
    assert.deepEqual(inspect(new TextEncoder().encode("plain text")), { crunched: false, size: 10 });
    assert.deepEqual(inspect(new Uint8Array([0x50, 0x50, 0x32])), { crunched: false, size: 3 });
  });
  test("another table is reported as not standard, with its skip count", () => {
    const image = crunchSync(corpus(500, 3));
    image.set([9, 11, 11, 14], 4);
    image[image.length - 1] = 5;
    const facts = inspect(image);
    assert.deepEqual([facts.standard, facts.table, facts.widths, facts.skip], [false, null, [9, 11, 11, 14], 5]);
  });
  test("takes an ArrayBuffer and other views", () => {
    const image = crunchSync(corpus(300, 4));
    const offset = new Uint8Array(image.length + 3);
    offset.set(image, 3);
    assert.equal(inspect(image.buffer).decrunchedSize, 300);
    assert.deepEqual(decrunchSync(new DataView(offset.buffer, 3)), corpus(300, 4));
  });
});

describe("errors by code", () => {
  const image = crunchSync(corpus(4000, 11));
  // Every bit 1: the first token is a match, which would copy from beyond
  // the end of the output.
  const matchFirst = new Uint8Array([0x50, 0x50, 0x32, 0x30, 9, 10, 12, 13, 255, 255, 255, 255, 0, 0, 16, 0]);
  const cases = [
    ["plain text", new TextEncoder().encode("not crunched at all"), PPERR.NOTPP],
    ["empty", new Uint8Array(0), PPERR.NOTPP],
    ["magic and widths only", image.slice(0, 8), PPERR.DATA],
    ["eleven bytes", image.slice(0, 11), PPERR.DATA],
    ["a size beyond what the stream holds", withSize(image, 900000), PPERR.DATA],
    ["a first match with nothing to copy", matchFirst, PPERR.DATA],
  ];
  for (const [name, bytes, code] of cases) {
    test(`decrunch: ${name} gives ${code}, and so do the others`, async () => {
      throwsWith(() => decrunchSync(bytes), code);
      await rejectsWith(vx.decrunch(bytes), code);
      await rejectsWith(vx.decrunch(new Blob([bytes])), code);
      assert.equal(vx.testSync(bytes), code);
      assert.equal(await vx.test(bytes), code);
      assert.equal(await vx.test(new Blob([bytes])), code);
    });
  }
  test("a sound image: test answers OK, Blobs are read whole", async () => {
    assert.equal(vx.testSync(image), PPERR.OK);
    assert.equal(await vx.test(new Blob([image])), PPERR.OK);
    assert.deepEqual(await vx.decrunch(new Blob([image])), corpus(4000, 11));
    assert.deepEqual(await crunch(new Blob([corpus(4000, 11)])), image);
    assert.deepEqual(await inspect(new Blob([image])), inspect(image));
  });
  test("inspect refuses an image shorter than 12 bytes", () => throwsWith(() => inspect(image.slice(0, 11)), PPERR.DATA));
  test("a source over 16,777,215 bytes is too large, at once and in a worker", async () => {
    const large = new Uint8Array(vx.MAX_DECRUNCHED_SIZE + 1);
    throwsWith(() => crunchSync(large, { level: 1 }), PPERR.TOOLARGE);
    await rejectsWith(crunch(large, { level: 1 }), PPERR.TOOLARGE);
  });
  const badOptions = [
    { widths: [0, 10, 12, 13] },
    { widths: [9, 10, 12, 17] },
    { widths: [9, 10, 12] },
    { level: 0 },
    { level: 10 },
    { level: 2.5 },
    { level: "9" },
    { efficiency: 6 },
    { efficiency: -1 },
    { efficiency: "smallest" },
    { effciency: "best" },
  ];
  for (const options of badOptions) {
    test(`options ${JSON.stringify(options)} give PPERR_ARGUMENT`, async () => {
      throwsWith(() => crunchSync(image, options), PPERR.ARGUMENT);
      await rejectsWith(crunch(image, options), PPERR.ARGUMENT);
    });
  }
  test("bytes that are not bytes give PPERR_ARGUMENT", () => {
    throwsWith(() => decrunchSync("PP20"), PPERR.ARGUMENT);
    throwsWith(() => crunchSync([1, 2, 3]), PPERR.ARGUMENT);
  });
});

describe("progress and stopping", () => {
  const large = corpus(3 << 20, 5);
  test("progress rises at least every MiB and ends at the whole length", () => {
    const counts = [];
    const image = crunchSync(large, { level: 1, onProgress: (done) => counts.push(done) });
    assert.deepEqual(decrunchSync(image), large);
    assert.equal(counts.at(-1), large.length);
    let last = 0;
    for (const done of counts) {
      assert.ok(done >= last && done - last <= 1 << 20, `${last} -> ${done}`);
      last = done;
    }
  });
  test("onProgress returning false stops crunchSync", () => {
    let calls = 0;
    throwsWith(() => crunchSync(large, { level: 1, onProgress: () => (++calls, false) }), PPERR.ABORTED);
    assert.equal(calls, 1);
  });
  test("an exception in onProgress stops the crunch and comes out as it was", () => {
    const mine = new Error("mine");
    assert.throws(() => crunchSync(large, { level: 1, onProgress: () => { throw mine; } }), (e) => e === mine);
    // The library released its memory and goes on working.
    assert.deepEqual(decrunchSync(crunchSync(large, { level: 1 })), large);
  });
  test("crunch in a worker gives crunchSync's image and reports progress", async () => {
    const counts = [];
    const image = await crunch(large, { efficiency: "good", level: 3, onProgress: (d) => counts.push(d) });
    assert.deepEqual(image, crunchSync(large, { efficiency: "good", level: 3 }));
    assert.equal(counts.at(-1), large.length);
  });
  test("the signal stops a long crunch in the worker before it ends", async () => {
    const controller = new AbortController();
    const counts = [];
    const long = corpus(12 << 20, 9);
    await assert.rejects(
      crunch(long, {
        level: 9,
        signal: controller.signal,
        onProgress: (done) => {
          counts.push(done);
          controller.abort();
        },
      }),
      isAbortError,
    );
    assert.ok(counts.length >= 1 && counts.at(-1) < long.length, `stopped after ${counts.at(-1)} bytes`);
  });
  // Each stopped call fails with its signal's reason, as fetch does: an
  // AbortError by default, or whatever the caller gave abort().
  const mine = new Error("my reason");
  const stops = [
    ["crunch", (signal) => crunch(large, { signal })],
    ["decrunch", (signal) => vx.decrunch(crunchSync(large, { level: 1 }), { signal })],
    ["test", (signal) => vx.test(crunchSync(large, { level: 1 }), { signal })],
    ["crunchSync", async (signal) => crunchSync(large, { signal })],
  ];
  for (const [name, call] of stops) {
    test(`${name}: an aborted signal's reason, the default's and one given`, async () => {
      await assert.rejects(call(AbortSignal.abort()), isAbortError);
      await assert.rejects(call(AbortSignal.abort(mine)), (e) => e === mine);
      await call(AbortSignal.abort(0)).then(
        () => assert.fail("a reason of 0 resolved the call"),
        (e) => assert.equal(e, 0),
      );
    });
  }
  test("a signal aborted during a worker's crunch, decrunch or test rejects with its reason", async () => {
    const long = corpus(12 << 20, 9);
    const image = crunchSync(long, { level: 1 });
    const calls = [(signal) => crunch(long, { signal }), (signal) => vx.decrunch(image, { signal }), (signal) => vx.test(image, { signal })];
    for (const [i, call] of calls.entries()) {
      for (const reason of [mine, 0]) {
        const controller = new AbortController();
        const pending = call(controller.signal);
        await new Promise((resolve) => setTimeout(resolve, 1));
        controller.abort(reason);
        await pending.then(
          () => assert.fail(`call ${i} ended as if not stopped`),
          (e) => assert.equal(e, reason, `call ${i}`),
        );
      }
    }
    assert.deepEqual(await vx.decrunch(image), long, "the pool works on after the workers stopped");
  });
  test("a signal already aborted crunches nothing", async () => {
    let calls = 0;
    await assert.rejects(crunch(large, { signal: AbortSignal.abort(), onProgress: () => ++calls }), isAbortError);
    assert.equal(calls, 0);
  });
});

// crunchBound and crunchMemory, the library's ppCrunchBound and
// ppCrunchMemory; memory.test.mjs holds a crunch's resident size to them.
describe("the library's figures for a crunch", () => {
  const { crunchBound, crunchMemory, MAX_DECRUNCHED_SIZE } = vx;
  test("crunchBound holds every image, 12 bytes the empty source's", () => {
    assert.equal(crunchBound(0), crunchSync(new Uint8Array(0)).length);
    for (const [name, source] of [["text", corpus(70000, 61)], ["noise", new Uint8Array(randomBytes(70000))]]) {
      for (const level of [LEVEL_MIN, LEVEL_MAX]) {
        const image = crunchSync(source, { level });
        assert.ok(image.length <= crunchBound(source.length), `${name}, level ${level}: ${image.length} bytes`);
      }
    }
  });
  test("crunchMemory rises with the size, the deep levels above the others", () => {
    for (let level = LEVEL_MIN; level <= LEVEL_MAX; ++level) {
      assert.ok(crunchMemory(1 << 20, level) > crunchMemory(0, level), `level ${level}`);
      assert.ok(crunchMemory(MAX_DECRUNCHED_SIZE, level) > crunchMemory(1 << 20, level), `level ${level}`);
    }
    assert.ok(crunchMemory(1 << 20, 8) > crunchMemory(1 << 20, 7));
    assert.equal(crunchMemory(1 << 20), crunchMemory(1 << 20, LEVEL_MAX, 1), "level 9 on one thread by default");
  });
  const refused = [
    ["a size over MAX_DECRUNCHED_SIZE", [MAX_DECRUNCHED_SIZE + 1], PPERR.TOOLARGE],
    ["a negative size", [-1], PPERR.ARGUMENT],
    ["a fraction of a byte", [1.5], PPERR.ARGUMENT],
    ["a size as text", ["10"], PPERR.ARGUMENT],
    ["level 0", [10, 0], PPERR.ARGUMENT],
    ["level 10", [10, 10], PPERR.ARGUMENT],
    ["no thread", [10, 9, 0], PPERR.ARGUMENT],
    ["half a thread", [10, 9, 1.5], PPERR.ARGUMENT],
  ];
  for (const [name, args, code] of refused) {
    test(`${name} is refused with ${code}`, () => {
      throwsWith(() => crunchMemory(...args), code);
      if (args.length === 1) throwsWith(() => crunchBound(...args), code);
    });
  }
});

// The options that web/README.md documents, against those the package
// takes: the names, the efficiencies with their values and widths, the
// level's range, and a call with each that must do what the text says.
describe("the package README's options", () => {
  const readme = readFileSync(join(root, "web/README.md"), "utf8");
  const section = /^#+ Options of crunch and crunchSync\n([\s\S]*?)(?=^#|(?![\s\S]))/m.exec(readme);
  // Each bullet "- `name`: text", continued on indented lines.
  const bullets = new Map();
  for (const item of (section?.[1] ?? "").split(/^- /m).slice(1)) {
    const m = /^`([A-Za-z]+)(?:\([^)]*\))?`:\s*([\s\S]*)$/.exec(item);
    if (m) bullets.set(m[1], m[2].replace(/\s+/g, " ").trim());
  }
  const source = corpus(3000, 11);

  test("the README has the options' section", () => assert.ok(section !== null && bullets.size > 0));
  test("it documents exactly the names that the package takes", () => {
    assert.deepEqual([...bullets.keys()].sort(), [...CRUNCH_OPTIONS].sort());
  });
  test("no option that it documents as refused is taken", () => {
    const valid = { efficiency: "best", widths: [8, 13, 11, 16], level: 5, onProgress: () => true, signal: new AbortController().signal };
    for (const [name, text] of bullets) {
      if (/\brefused\b/.test(text)) throwsWith(() => crunchSync(source, { [name]: valid[name] }), PPERR.ARGUMENT);
    }
  });
  test("efficiency: every name, its value and its widths, and each crunches so", () => {
    const text = bullets.get("efficiency") ?? "";
    const named = [...text.matchAll(/`([a-z][a-z-]*)` \((\d+)(?:, (\d+(?: \d+){3}))?/g)].map((m) => ({
      name: m[1],
      value: Number(m[2]),
      widths: m[3]?.split(" ").map(Number) ?? null,
    }));
    assert.deepEqual(named.map((e) => e.name), [...EFFICIENCIES]);
    assert.deepEqual(
      named.filter((e) => e.widths !== null).map((e) => ({ name: e.name, widths: e.widths })),
      TABLES.map((t) => ({ name: t.name, widths: [...t.widths] })),
    );
    for (const { name, value, widths } of named) {
      const image = crunchSync(source, { efficiency: name, level: 1 });
      assert.deepEqual(crunchSync(source, { efficiency: value, level: 1 }), image, name);
      if (widths !== null) assert.deepEqual(inspect(image).widths, widths, name);
      assert.deepEqual(decrunchSync(image), source, name);
    }
    const fallback = /`([a-z][a-z-]*)` \(\d+, [\d ]+, the default\)/.exec(text)?.[1];
    assert.deepEqual(crunchSync(source, { level: 1 }), crunchSync(source, { efficiency: fallback, level: 1 }));
  });
  test("widths: the example's table is the image's", () => {
    const example = /`\[(\d+(?:, \d+){3})\]`/.exec(bullets.get("widths") ?? "");
    assert.ok(example, "an example table in the widths bullet");
    const widths = example[1].split(", ").map(Number);
    const image = crunchSync(source, { widths, level: 1 });
    assert.deepEqual(inspect(image).widths, widths);
    assert.deepEqual(decrunchSync(image), source);
  });
  test("level: the range it states, and nothing beyond it", () => {
    const range = /(\d+) \(the fastest\) to (\d+) \(the default/.exec(bullets.get("level") ?? "");
    assert.ok(range, "the range in the level bullet");
    assert.deepEqual([Number(range[1]), Number(range[2])], [LEVEL_MIN, LEVEL_MAX]);
    assert.deepEqual(crunchSync(source), crunchSync(source, { level: LEVEL_MAX }));
    for (const level of [LEVEL_MIN - 1, LEVEL_MAX + 1]) throwsWith(() => crunchSync(source, { level }), PPERR.ARGUMENT);
  });
  test("onProgress: called, and false stops crunchSync", () => {
    let calls = 0;
    crunchSync(source, { level: 1, onProgress: () => ++calls });
    assert.ok(calls >= 1);
    throwsWith(() => crunchSync(source, { level: 1, onProgress: () => false }), PPERR.ABORTED);
  });
  test("signal: an aborted one stops both with its reason", async () => {
    assert.match(bullets.get("signal") ?? "", /reason/);
    assert.throws(() => crunchSync(source, { signal: AbortSignal.abort() }), isAbortError);
    await assert.rejects(crunch(source, { signal: AbortSignal.abort() }), isAbortError);
  });
});

// The README's Functions and Constants sections name each export once in a
// bullet of its own ("- `name(...)`: ..." or "- `A`, `B`: ..."), and name
// nothing that the package does not export.
describe("the package README's names", () => {
  const readme = readFileSync(join(root, "web/README.md"), "utf8");
  const documented = [];
  for (const title of ["Functions", "Constants"]) {
    const body = new RegExp(`^## ${title}\\n([\\s\\S]*?)(?=^## |(?![\\s\\S]))`, "m").exec(readme)?.[1] ?? "";
    for (const bullet of body.matchAll(/^- ((?:`[A-Za-z_]+(?:\([^)]*\))?`(?:, )?)+):/gm)) {
      documented.push(...[...bullet[1].matchAll(/`([A-Za-z_]+)/g)].map((m) => m[1]));
    }
  }
  test("every export is documented, and every documented name exported", () => {
    assert.deepEqual([...documented].sort(), Object.keys(vx).sort());
  });
});

// The example of README.md's JavaScript section, run as it stands in a
// process of its own against the packed files, with `bytes` the demo's
// crunched sample; what it gives is held to the sample's text.
describe("the README's example", () => {
  const readme = readFileSync(join(root, "README.md"), "utf8");
  const section = /^## In a browser, and from JavaScript\n([\s\S]*?)(?=^## )/m.exec(readme)?.[1] ?? "";
  const example = /```js\n([\s\S]*?)```/.exec(section)?.[1] ?? "";
  test("runs, and decrunches and crunches the sample", () => {
    assert.match(example, /from "vormex"/);
    const script = [
      `const bytes = new Uint8Array((await import("node:fs")).readFileSync(${JSON.stringify(join(root, "tools/demo/intro.pp"))}));`,
      example.replace(/from "vormex"/, `from ${JSON.stringify(pathToFileURL(join(packageDir, "index.mjs")).href)}`),
      "console.log(JSON.stringify({ facts, plain: [...plain], image: [...image] }));",
    ].join("\n");
    const r = spawnSync("node", ["--input-type=module", "-e", script], { encoding: "utf8", maxBuffer: 64 << 20, timeout: 60000 });
    assert.equal(r.status, 0, r.stderr);
    const { facts, plain, image } = JSON.parse(r.stdout);
    const text = new Uint8Array(readFileSync(join(root, "tools/demo/intro.txt")));
    assert.equal(facts.decrunchedSize, text.length);
    assert.deepEqual(new Uint8Array(plain), text);
    assert.deepEqual(decrunchSync(new Uint8Array(image)), text);
  });
});

// The workers are a pool shared by all calls, as large as the machine has
// cores, counted as the process's threads (one for each worker), sampled
// while fifty crunches wait; a worker that grew is ended once its job is
// done; and idle workers keep no process alive.
describe("the pool of workers", () => {
  const threads = () => Number(/^Threads:\s+(\d+)/m.exec(readFileSync("/proc/self/status", "utf8"))[1]);
  test("fifty crunches at once start no more workers than there are cores", async () => {
    const source = corpus(20000, 47);
    const alone = threads();
    await crunch(source, { level: 1 });
    const perWorker = Math.max(1, threads() - alone);
    let most = 0;
    const sample = setInterval(() => (most = Math.max(most, threads())), 1);
    const images = await Promise.all(Array.from({ length: 50 }, (_, i) => crunch(source, { level: 1 + (i % 9) })));
    clearInterval(sample);
    most = Math.max(most, threads());
    assert.ok(most - alone <= availableParallelism() * perWorker, `${most - alone} threads beside the ${alone} of the process`);
    images.forEach((image, i) => assert.deepEqual(image, crunchSync(source, { level: 1 + (i % 9) }), `crunch ${i}`));
  });
  test("a worker whose crunch grew its memory is ended as the job ends, beside a running one", () => {
    // In a process of its own, whose threads are this pool's alone: the
    // small crunch ends while the large one still runs.
    const script = `const vx = await import(${JSON.stringify(join(packageDir, "index.mjs"))});
      const { corpus } = await import(${JSON.stringify(join(root, "web/test/corpus.mjs"))});
      const { readFileSync } = await import("node:fs");
      const threads = () => Number(/^Threads:\\s+(\\d+)/m.exec(readFileSync("/proc/self/status", "utf8"))[1]);
      let running = true;
      const stop = new AbortController();
      const large = vx.crunch(corpus(vx.MAX_DECRUNCHED_SIZE, 3), { efficiency: "auto", signal: stop.signal });
      large.catch(() => {}).finally(() => (running = false));
      let during = 0;
      await vx.crunch(corpus(8 << 20, 5), { level: 9, onProgress: () => (during = Math.max(during, threads())) });
      await new Promise((resolve) => setTimeout(resolve, 300));
      console.log(JSON.stringify({ during, after: threads(), running }));
      stop.abort();`;
    const r = spawnSync("node", ["--input-type=module", "-e", script], { encoding: "utf8", timeout: 60000 });
    assert.equal(r.status, 0, r.stderr);
    const { during, after, running } = JSON.parse(r.stdout);
    assert.ok(running, "the large crunch had ended before the small one");
    assert.ok(after < during, `${after} threads after the small crunch, ${during} while it ran`);
  });
  test("a process that crunched in a worker ends by itself", () => {
    const script = `const vx = await import(${JSON.stringify(join(packageDir, "index.mjs"))});
      const image = await vx.crunch(new Uint8Array(1000).fill(7));
      console.log((await vx.decrunch(image)).length);`;
    const r = spawnSync("node", ["--input-type=module", "-e", script], { encoding: "utf8", timeout: 60000 });
    assert.equal(r.signal, null, "it had to be killed");
    assert.equal(r.stdout.trim(), "1000", r.stderr);
  });
});

// init() and what comes before it, each case on a fresh copy of the
// package's state (the entry imported under a query of its own).
describe("loading", () => {
  const entry = pathToFileURL(join(packageDir, "index.mjs")).href;
  let copies = 0;
  const fresh = () => import(`${entry}?fresh=${++copies}`);
  const wasmPath = join(packageDir, "vormex.wasm");
  const wasmBytes = () => new Uint8Array(readFileSync(wasmPath));
  const source = corpus(5000, 53);
  const expected = crunchSync(source, { level: 3 });

  test("the synchronous functions before init() throw an Error that names it", async () => {
    const v = await fresh();
    const calls = [
      () => v.inspect(expected),
      () => v.crunchSync(source),
      () => v.decrunchSync(expected),
      () => v.testSync(expected),
      () => v.crunchMemory(source.length),
      () => v.crunchBound(source.length),
    ];
    for (const call of calls) {
      assert.throws(call, (e) => e instanceof Error && /init\(\)/.test(e.message));
    }
    assert.deepEqual(v.TABLES, TABLES, "the tables are there before init()");
  });
  test("an async function loads the module itself", async () => {
    const v = await fresh();
    assert.deepEqual(await v.crunch(source, { level: 3 }), expected);
    assert.deepEqual(v.decrunchSync(expected), source);
  });
  const sources = [
    ["a path", () => wasmPath],
    ["a file URL", () => pathToFileURL(wasmPath)],
    ["a file URL's text", () => pathToFileURL(wasmPath).href],
    ["bytes", wasmBytes],
    ["an ArrayBuffer", () => wasmBytes().buffer],
    ["a compiled module", () => new WebAssembly.Module(wasmBytes())],
    ["a Response", () => new Response(wasmBytes(), { headers: { "content-type": "application/wasm" } })],
    ["a Response of another type", () => new Response(wasmBytes())],
    ["a promise of a Response", async () => new Response(wasmBytes())],
    ["{ wasm }", () => ({ wasm: wasmBytes() })],
  ];
  for (const [name, make] of sources) {
    test(`init(${name})`, async () => {
      const v = await fresh();
      await v.init(await make());
      assert.deepEqual(v.crunchSync(source, { level: 3 }), expected);
      assert.deepEqual(await v.decrunch(expected), source);
    });
  }
  test("init({ worker }) starts the worker from where it is told", async () => {
    const elsewhere = join(scratch, "elsewhere");
    mkdirSync(elsewhere, { recursive: true });
    copyFileSync(join(packageDir, "worker.js"), join(elsewhere, "moved-worker.js"));
    const v = await fresh();
    await v.init({ worker: pathToFileURL(join(elsewhere, "moved-worker.js")) });
    assert.deepEqual(await v.crunch(source, { level: 3 }), expected);
    const broken = await fresh();
    await broken.init({ worker: join(elsewhere, "no-such-worker.js") });
    await assert.rejects(broken.crunch(source, { level: 3 }));
  });
  test("a source that is none is refused, and init() can be called again", async () => {
    const v = await fresh();
    await assert.rejects(v.init(42), TypeError);
    await assert.rejects(v.init(new Response("", { status: 404 })), /404/);
    await assert.rejects(v.init(new Uint8Array([1, 2, 3])));
    await v.init();
    assert.deepEqual(v.crunchSync(source, { level: 3 }), expected);
  });
});
