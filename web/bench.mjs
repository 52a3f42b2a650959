// Times the WebAssembly module under Node against the same library built
// natively (web/bench_native.cpp, compiled here with g++ -O3 from the
// library's sources), on the same files: crunching with the best table at
// levels 1 and 9, and decrunching the level-9 image three ways: through
// the package's decrunchSync() (which copies the image into the module's
// memory and the result out), through decrunch() (the same in a worker of
// the pool, with the trips to it and back), and as the module's decoder
// alone on buffers already in its memory, which is what the native side
// times. Each side runs each
// work once to warm up (the first large call in WebAssembly runs
// unoptimised code) and then once timed, and the two sides take turns
// REPEATS times, so that a change in the machine's load meets both; the
// fastest run of each counts. Prints the times, the ratios against the
// goals and the .wasm's size; then the page's peak memory against the
// budget that it states (bench_page.mjs).
//
// Then level 9 on every core: vormex-threads through crunch() with
// threads, against the native library on as many threads and against
// vormex.wasm on one (crunchSync), in MB/s, on the same files and on 16 MiB
// of them end to end, taking turns in the same way.
//   node web/bench.mjs [REPEATS]     (make bench-web)
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { measurePage } from "./bench_page.mjs";

const root = fileURLToPath(new URL("../", import.meta.url));
const out = join(root, "build/web");
const repeats = Number(process.argv[2] ?? 7);
const vx = await import(join(out, "package/index.mjs"));
const { RENEW_MS } = await import("./package/core.js");
const { threads: threaded } = await vx.init();

// The libraries' sources that the WebAssembly module is built from (the
// `web` preset), every file of crunch/ among them, and the file layer that
// the file operations write through, which a native program needs.
const librarySources = [
  "decrunch/decruncher.cpp", "decrunch/file_ops.cpp", "decrunch/io_seam.cpp",
  "decrunch/x86/cpu_features.cpp", "decrunch/x86/literal_runs_x86.cpp",
  "files/output.cpp", "files/system_posix.cpp",
  ...readdirSync(join(root, "crunch")).filter((f) => f.endsWith(".cpp")).map((f) => `crunch/${f}`),
].map((f) => join(root, f));
const harness = join(out, "bench_native");
const harnessSource = join(root, "web/bench_native.cpp");
const newest = Math.max(...[harnessSource, ...librarySources].map((f) => statSync(f).mtimeMs));
if (!existsSync(harness) || statSync(harness).mtimeMs < newest) {
  console.log("bench-web: g++ -O3 -> build/web/bench_native");
  execFileSync("g++", ["-std=c++20", "-O3", "-DNDEBUG", "-pthread", `-I${root}`, `-I${join(root, "include")}`, harnessSource, ...librarySources, "-o", harness], {
    stdio: "inherit",
  });
}

// The tree's text (sources, headers, documents, manuals) as one file, and a
// program: two kinds of data that crunch differently.
mkdirSync(join(out, "bench-data"), { recursive: true });
const listed = execFileSync("git", ["ls-files", "*.cpp", "*.h", "*.md", "*.1"], { cwd: root, encoding: "utf8" });
const text = Buffer.concat(listed.split("\n").filter(Boolean).map((f) => readFileSync(join(root, f))));
const textPath = join(out, "bench-data/sources.txt");
writeFileSync(textPath, text);
const data = [{ name: "sources", path: textPath }];
const program = join(root, "build/native/ppcrunch/ppcrunch");
if (existsSync(program)) data.push({ name: "program", path: program });

async function timed(work) {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

// The module once more, instantiated here, for the decoder alone.
const bare = await WebAssembly.instantiate(await WebAssembly.compile(readFileSync(join(out, "package/vormex.wasm"))), {
  env: { vx_progress: () => 1, emscripten_notify_memory_growth: () => {} },
  wasi_snapshot_preview1: { proc_exit: () => {} },
});
bare.exports._initialize();

const goals = { crunch1: 1.3, crunch9: 1.3, decrunch: 1.5, worker: 1.5, decoder: 1.5 };
const rows = [];
let met = true;
for (const { name, path } of data) {
  const source = new Uint8Array(readFileSync(path));
  const image = vx.crunchSync(source, { level: 9 });
  const x = bare.exports;
  const inModule = x.malloc(image.length);
  const outModule = x.malloc(source.length);
  new Uint8Array(x.memory.buffer).set(image, inModule);
  const works = {
    crunch1: () => vx.crunchSync(source, { level: 1 }),
    crunch9: () => vx.crunchSync(source, { level: 9 }),
    decrunch: () => vx.decrunchSync(image),
    worker: () => vx.decrunch(image),
    decoder: () => {
      if (x.vx_decrunch(inModule, image.length, outModule, source.length) !== 0) throw new Error(`${name}: damaged`);
    },
  };
  for (const work of Object.values(works)) await work();
  const native = Object.fromEntries(Object.keys(works).map((what) => [what, Infinity]));
  const wasm = { ...native };
  for (let i = 0; i < repeats; ++i) {
    const once = JSON.parse(execFileSync(harness, [path, "1"], { encoding: "utf8" }));
    if (once.image !== image.length) throw new Error(`${name}: the images differ in length`);
    for (const [what, work] of Object.entries(works)) {
      native[what] = Math.min(native[what], once[what.startsWith("crunch") ? what : "decrunch"]);
      wasm[what] = Math.min(wasm[what], await timed(work));
    }
  }
  x.free(inModule);
  x.free(outModule);
  for (const what of Object.keys(goals)) {
    const ratio = wasm[what] / native[what];
    met &&= ratio <= goals[what];
    rows.push({ data: `${name} (${source.length} bytes)`, what, native: native[what], wasm: wasm[what], ratio });
  }
}

const pad = (s, n) => String(s).padEnd(n);
console.log(`${pad("data", 26)}${pad("work", 10)}${pad("native ms", 12)}${pad("wasm ms", 12)}ratio  goal`);
for (const r of rows) {
  console.log(
    `${pad(r.data, 26)}${pad(r.what, 10)}${pad(r.native.toFixed(2), 12)}${pad(r.wasm.toFixed(2), 12)}` +
      `${r.ratio.toFixed(2).padEnd(7)}<= ${goals[r.what]}`,
  );
}
const wasmSize = statSync(join(out, "vormex.wasm")).size;
console.log(`vormex.wasm: ${wasmSize} bytes (goal: under 65536)`);

const page = await measurePage({ pageDir: join(root, "dist/web"), dataDir: join(out, "bench-data"), size: vx.MAX_DECRUNCHED_SIZE });
const MiB = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
const added = page.peak - page.before;
const withinBudget = added <= page.budget;
console.log(
  `page: ${page.count} files of ${page.size} bytes crunched at level ${page.level} in ${page.seconds.toFixed(1)} s; ` +
    `the browser's processes ${MiB(page.before)} before, ${MiB(page.peak)} at the peak (${MiB(added)} added), ` +
    `${MiB(page.after)} after; the page's budget ${MiB(page.budget)}: ${withinBudget ? "meets" : "below"}`,
);
met &&= withinBudget;
console.log(`bench-web: node ${process.version}, fastest of ${repeats} turns after a warm-up; goals ${met && wasmSize < 65536 ? "met" : "NOT all met"}`);

// Level 9 on every core. The 16 MiB file repeats the others end to end;
// a match reaches 65535 bytes back at most, so no copy sees the one before.
// An idle worker lets its threads go with the instance after RENEW_MS:
// each turn's first threaded crunch ("cold") comes after that long and
// starts them again; the one right after it ("threads") finds them there.
const cores = availableParallelism();
if (!threaded) throw new Error("bench-web: vormex-threads did not start (init() said threads: false)");
const all = Buffer.concat(data.map(({ path }) => readFileSync(path)));
const largest = vx.MAX_DECRUNCHED_SIZE;
const bigPath = join(out, "bench-data/16mib.bin");
writeFileSync(bigPath, Buffer.concat(Array.from({ length: Math.ceil(largest / all.length) }, () => all)).subarray(0, largest));
const mbs = (bytes, ms) => bytes / 1e6 / (ms / 1000);
console.log(`\nlevel 9 on ${cores} threads, MB/s (higher is faster)`);
console.log(`${pad("data", 26)}${pad("native", 9)}${pad("threads", 9)}${pad("cold", 9)}${pad("one", 9)}threads/native  threads/one`);
for (const { name, path } of [...data, { name: "16 MiB", path: bigPath }]) {
  const source = new Uint8Array(readFileSync(path));
  const works = {
    cold: () => vx.crunch(source, { level: 9, threads: cores }),
    threads: () => vx.crunch(source, { level: 9, threads: cores }),
    one: () => vx.crunchSync(source, { level: 9 }),
  };
  const image = await works.threads();
  if (!Buffer.from(image).equals(Buffer.from(works.one()))) throw new Error(`${name}: the threaded image differs`);
  const best = { native: Infinity, threads: Infinity, cold: Infinity, one: Infinity };
  for (let i = 0; i < repeats; ++i) {
    const once = JSON.parse(execFileSync(harness, [path, "1", String(cores)], { encoding: "utf8" }));
    if (once.image !== image.length) throw new Error(`${name}: the images differ in length`);
    best.native = Math.min(best.native, once.crunch9threads);
    for (const [what, work] of Object.entries(works)) {
      if (what === "cold") await new Promise((resolve) => setTimeout(resolve, 2 * RENEW_MS));
      best[what] = Math.min(best[what], await timed(work));
    }
  }
  const rate = Object.fromEntries(Object.entries(best).map(([what, ms]) => [what, mbs(source.length, ms)]));
  console.log(
    `${pad(`${name} (${source.length} bytes)`, 26)}${pad(rate.native.toFixed(2), 9)}${pad(rate.threads.toFixed(2), 9)}` +
      `${pad(rate.cold.toFixed(2), 9)}${pad(rate.one.toFixed(2), 9)}${pad((rate.threads / rate.native).toFixed(2), 16)}` +
      `${(rate.threads / rate.one).toFixed(2)}`,
  );
}
console.log(
  `vormex-threads.wasm: ${statSync(join(out, "package/vormex-threads.wasm")).size} bytes; native, threads and cold on ` +
    `${cores} threads (cold: its threads started anew), one: vormex.wasm on one; fastest of ${repeats} turns`,
);
