// vormex-threads, the build with threads. In Node the workers crunch level
// 9 on several threads, in threads of their own, to the bytes of
// vormex.wasm and of ppcrunch -9; they report progress and stop when
// asked; and the package keeps to vormex.wasm when a file of the threaded
// build is missing or it is not wanted. In Chromium a page served cross-
// origin isolated loads it and crunches on its threads, and one served
// without the headers, or without the threads' script, keeps to
// vormex.wasm; all crunch as ppcrunch does.
import assert from "node:assert/strict";
import { cpSync, mkdirSync, readFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { basename, join } from "node:path";
import { pathToFileURL } from "node:url";
import v8 from "node:v8";
import vm from "node:vm";
import { after, before, describe, test } from "node:test";

import { chromium } from "playwright-core";

import { RENEW_MS } from "../package/core.js";
import { corpus, packageDir, ppcrunch, scratch, scratchFile, serveFiles } from "./support.mjs";

// Each case on a fresh copy of the package's state, so that init() is its
// own and its pool starts empty.
let copies = 0;
const fresh = (dir = packageDir) => import(`${pathToFileURL(join(dir, "index.mjs")).href}?threads=${++copies}`);
const osThreads = () => Number(/^Threads:\s+(\d+)/m.exec(readFileSync("/proc/self/status", "utf8"))[1]);
const isAbortError = (error) => error instanceof DOMException && error.name === "AbortError";

// Sources of several of level 9's segments (at least 256 KiB each): text,
// and text with a run of one byte across the boundaries of two, three and
// four threads, where a thread's plain start has not met the true path and
// its segment is parsed again.
const MIB = 1 << 20;
const text = corpus(1.5 * MIB, 61);
const run = corpus(1.5 * MIB, 67).fill(0x41, 0.4 * MIB, 1.1 * MIB);
const sources = [
  { name: "text", source: text, path: scratchFile(text, "threads-text") },
  { name: "a long run across the boundaries", source: run, path: scratchFile(run, "threads-run") },
];

// First in the file, while no other package of this process has workers:
// the process's threads and resident size before init() are then this
// package's baseline.
describe("a threaded worker that grew its memory", () => {
  test("is ended with its threads once idle, its memory given back, and the next crunch starts them again", async () => {
    v8.setFlagsFromString("--expose-gc");
    const gc = vm.runInNewContext("gc");
    const source = corpus(8 * MIB, 79);
    const expected = ppcrunch(scratchFile(source, "threads-grown"), "best", 9);
    gc();
    const before = { threads: osThreads(), rss: process.memoryUsage().rss };
    const v = await fresh();
    assert.deepEqual(await v.init(), { threads: true });
    let peak = 0;
    const crunched = () =>
      v.crunch(source, { level: 9, threads: 4, onProgress: () => (peak = Math.max(peak, process.memoryUsage().rss)) });
    assert.deepEqual(await crunched(), expected);
    assert.ok(osThreads() - before.threads >= 4, `${osThreads() - before.threads} threads during the crunches`);
    // The worker is ended RENEW_MS after its job, the threads' workers with it.
    await new Promise((resolve) => setTimeout(resolve, 2 * RENEW_MS));
    gc();
    const after = { threads: osThreads(), rss: process.memoryUsage().rss };
    assert.ok(peak - before.rss > 64 << 20, `the crunch took ${peak - before.rss} bytes`);
    assert.ok(after.threads <= before.threads, `${after.threads - before.threads} threads kept`);
    assert.ok(after.rss - before.rss < 16 << 20, `${after.rss - before.rss} of the crunch's ${peak - before.rss} bytes kept`);

    assert.deepEqual(await crunched(), expected, "on threads started again");
    assert.ok(osThreads() - before.threads >= 4, `${osThreads() - before.threads} threads after the restart`);
  });
});

describe("vormex-threads in Node", () => {
  let vx;
  before(async () => {
    vx = await fresh();
    assert.deepEqual(await vx.init(), { threads: true });
  });

  for (const { name, source, path } of sources) {
    test(`${name}: level 9 on 2, 3 and 4 threads is vormex.wasm's image and ppcrunch -9's`, async () => {
      const expected = ppcrunch(path, "best", 9);
      assert.deepEqual(vx.crunchSync(source, { level: 9 }), expected, "vormex.wasm");
      for (const threads of [2, 3, 4]) {
        const image = await vx.crunch(source, { level: 9, threads });
        assert.deepEqual(image, expected, `${threads} threads`);
        assert.deepEqual(await vx.decrunch(image), source, `${threads} threads`);
      }
    });
  }

  test("the table chosen for the file, on 4 threads, is ppcrunch -e auto -9's", async () => {
    const { source, path } = sources[0];
    assert.deepEqual(await vx.crunch(source, { efficiency: "auto", level: 9, threads: 4 }), ppcrunch(path, "auto", 9));
  });

  test("crunchMemory states vormex-threads' figure for the threads asked", async () => {
    // vormex.wasm's own figure is one thread's whatever is asked; the
    // package's must be the threaded build's, taken here from an instance
    // of it on this thread.
    const { createThreadedCore } = await import("../package/threads.js");
    const direct = createThreadedCore({
      module: await WebAssembly.compile(readFileSync(join(packageDir, "vormex-threads.wasm"))),
      loader: pathToFileURL(join(packageDir, "vormex-threads.mjs")).href,
      worker: join(packageDir, "vormex-threads.worker.cjs"),
    });
    await direct.prepare(1);
    try {
      const cases = [
        [0, 9, 1],
        [MIB, 9, 2],
        [4 * MIB, 9, 4],
        [vx.MAX_DECRUNCHED_SIZE, 9, 64],
        [vx.MAX_DECRUNCHED_SIZE, 9, 1000],
        [4 * MIB, 8, 4],
        [4 * MIB, 1, 4],
      ];
      for (const [size, level, threads] of cases) {
        const what = `${size} bytes, level ${level}, ${threads} threads`;
        assert.equal(vx.crunchMemory(size, level, threads), direct.crunchMemory(size, level, threads), what);
      }
      assert.ok(vx.crunchMemory(4 * MIB, 9, 4) > vx.crunchMemory(4 * MIB, 9, 1), "threads cost memory of their own");
    } finally {
      direct.end();
    }
  });

  test("threads: 0 takes every core, to the same image", async () => {
    const small = corpus(40000, 71);
    assert.deepEqual(await vx.crunch(small, { level: 9, threads: 0 }), vx.crunchSync(small, { level: 9 }));
  });

  test("the threads run in threads of the process of their own, none for a source of one segment", async () => {
    // A package of its own, whose one worker holds the thread that init()
    // started: a crunch on 4 threads adds the workers of three more, and
    // one of a source too short to be shared adds none, whatever it asks.
    const v = await fresh();
    assert.deepEqual(await v.init(), { threads: true });
    const { source } = sources[0];
    await v.crunch(source, { level: 9, threads: 1 });
    const alone = osThreads();
    const small = corpus(40000, 73);
    assert.deepEqual(await v.crunch(small, { level: 9, threads: 8 }), v.crunchSync(small, { level: 9 }));
    assert.equal(osThreads(), alone, "threads for a source of one segment");
    await v.crunch(source, { level: 9, threads: 4 });
    assert.ok(osThreads() - alone >= 3, `${osThreads() - alone} threads more`);
  });

  test("progress rises to the source's length, and a stop ends the crunch; the next one is sound", async () => {
    const { source, path } = sources[1];
    const counts = [];
    const image = await vx.crunch(source, { level: 9, threads: 4, onProgress: (done) => counts.push(done) });
    assert.deepEqual(image, ppcrunch(path, "best", 9));
    assert.ok(counts.length > 1, `${counts.length} progress calls`);
    assert.deepEqual([...counts].sort((a, b) => a - b), counts, "the counts rise");
    assert.equal(counts.at(-1), source.length);

    const controller = new AbortController();
    const stopped = vx.crunch(source, { level: 9, threads: 4, signal: controller.signal, onProgress: () => controller.abort() });
    await assert.rejects(stopped, isAbortError);
    assert.deepEqual(await vx.crunch(source, { level: 9, threads: 4 }), image);
  });
});

// A copy of the package without one of the threaded build's files keeps
// to vormex.wasm, and init({ threads: true }) then rejects; threads: false
// leaves the build unloaded even where it would start.
describe("vormex.wasm alone", () => {
  const { source, path } = sources[0];
  let expected;
  before(() => {
    expected = ppcrunch(path, "best", 9);
  });

  for (const missing of ["vormex-threads.wasm", "vormex-threads.mjs", "vormex-threads.worker.cjs"]) {
    test(`without ${missing}`, async () => {
      const dir = join(scratch, `without-${missing}`);
      mkdirSync(dir, { recursive: true });
      cpSync(packageDir, dir, { recursive: true, filter: (file) => basename(file) !== missing });
      const v = await fresh(dir);
      assert.deepEqual(await v.init(), { threads: false });
      assert.deepEqual(await v.crunch(source, { level: 9, threads: 4 }), expected);
      await assert.rejects((await fresh(dir)).init({ threads: true }));
    });
  }

  test("init({ threads: false }) loads vormex.wasm alone, and its crunches start no threads", async () => {
    const v = await fresh();
    assert.deepEqual(await v.init({ threads: false }), { threads: false });
    await v.crunch(source, { level: 9, threads: 1 });
    const alone = osThreads();
    assert.deepEqual(await v.crunch(source, { level: 9, threads: 4 }), expected);
    assert.equal(osThreads(), alone);
    assert.equal(v.crunchMemory(source.length, 9, 4), v.crunchMemory(source.length, 9, 1), "one thread's memory");
  });

  test("init({ threads }) takes a boolean only", async () => {
    await assert.rejects((await fresh()).init({ threads: "yes" }), TypeError);
  });
});

describe("vormex-threads in Chromium", () => {
  const { source, path } = sources[0];
  // The page: init(), then a crunch on 4 threads of the source it is served.
  const page = `<!doctype html><meta charset="utf-8"><script type="module">
    import * as vx from "./browser.mjs";
    try {
      const loaded = await vx.init();
      const source = new Uint8Array(await (await fetch("source.bin")).arrayBuffer());
      const image = await vx.crunch(source, { level: 9, threads: 4 });
      window.result = { loaded, isolated: crossOriginIsolated, image: Array.from(image) };
    } catch (error) {
      window.result = { error: String(error) };
    }
  </script>`;
  let context;
  let expected;

  before(async () => {
    expected = ppcrunch(path, "best", 9);
    const args = ["--headless", "--disable-gpu", "--no-first-run"];
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    context = await chromium.launchPersistentContext(join(scratch, "threads-chromium-profile"), {
      executablePath: execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim(),
      headless: true,
      args,
    });
  });

  after(() => context?.close());

  // The page's result, and the most workers it ran at once, served from
  // `dir`.
  async function load(isolated, dir = packageDir) {
    const server = await serveFiles(dir, { files: { "index.html": page, "source.bin": source }, isolated });
    try {
      const tab = await context.newPage();
      let workers = 0;
      let most = 0;
      tab.on("worker", (worker) => {
        most = Math.max(most, ++workers);
        worker.on("close", () => --workers);
      });
      await tab.goto(`${server.origin}/index.html`);
      await tab.waitForFunction(() => window.result !== undefined, null, { timeout: 120000 });
      const result = await tab.evaluate(() => window.result);
      await tab.close();
      return { ...result, workers: most };
    } finally {
      server.close();
    }
  }

  test("served cross-origin isolated, the page crunches on the threads of vormex-threads", async () => {
    const { image, workers, ...rest } = await load(true);
    assert.deepEqual(rest, { loaded: { threads: true }, isolated: true });
    assert.deepEqual(new Uint8Array(image), expected);
    // The pool's worker and a worker for each of the 4 threads.
    assert.ok(workers >= 5, `${workers} workers`);
  });

  test("served cross-origin isolated without the threads' script, it keeps to vormex.wasm", async () => {
    const dir = join(scratch, "without-the-threads-script");
    mkdirSync(dir, { recursive: true });
    cpSync(packageDir, dir, { recursive: true, filter: (file) => basename(file) !== "vormex-threads.worker.js" });
    const { image, ...rest } = await load(true, dir);
    assert.deepEqual({ loaded: rest.loaded, isolated: rest.isolated }, { loaded: { threads: false }, isolated: true });
    assert.deepEqual(new Uint8Array(image), expected);
  });

  test("served without the headers, it keeps to vormex.wasm and crunches the same", async () => {
    const { image, workers, ...rest } = await load(false);
    assert.deepEqual(rest, { loaded: { threads: false }, isolated: false });
    assert.deepEqual(new Uint8Array(image), expected);
    assert.equal(workers, 1);
  });
});
