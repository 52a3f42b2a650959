// What the package costs in memory beside the bytes it is given, from the
// process's peak resident size (workers included): inspect of a file of
// 1 GiB reads its two ends only, whether given as a Blob over a sparse file
// or as bytes already in memory, and a small view of a large buffer goes to
// a worker as its own bytes alone; the module's instance after a call that
// grew it past its threshold is let go, its memory with it, and so is a
// worker's; and a crunch rises no higher than crunchMemory and its buffers
// state. Each case measures its own rise of the peak, so they run in order,
// the smallest first.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { openAsBlob, openSync, closeSync, truncateSync, writeSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import v8 from "node:v8";
import vm from "node:vm";

import { RENEW_MS } from "../package/core.js";
import { corpus, packageDir, root, scratch } from "./support.mjs";

const vx = await import(join(packageDir, "index.mjs"));
await vx.init();

const GIB = 1 << 30;
const SMALL = 8 << 20;
const image = vx.crunchSync(corpus(5000, 23), { efficiency: "good", level: 1 });
const head = image.subarray(0, 8);
const tail = image.subarray(image.length - 4);
const expected = { ...vx.inspect(image), size: GIB };

// The rise of the peak resident size while `work` runs.
async function peakRise(work) {
  const before = process.resourceUsage().maxRSS * 1024;
  const result = await work();
  return { rise: process.resourceUsage().maxRSS * 1024 - before, result };
}

describe("memory", { concurrency: false }, () => {
  test("inspect of a sparse 1 GiB file as a Blob reads its ends", async () => {
    const path = join(scratch, "sparse.pp");
    const fd = openSync(path, "w");
    writeSync(fd, head, 0, head.length, 0);
    truncateSync(path, GIB);
    writeSync(fd, tail, 0, tail.length, GIB - tail.length);
    closeSync(fd);
    const { rise, result } = await peakRise(async () => vx.inspect(await openAsBlob(path)));
    assert.deepEqual(result, expected);
    assert.ok(rise < SMALL, `the peak rose by ${rise} bytes`);
  });

  test("inspect of 1 GiB of bytes copies only their ends into the module", async () => {
    const bytes = new Uint8Array(GIB);
    bytes.set(head, 0);
    bytes.set(tail, GIB - tail.length);
    const { rise, result } = await peakRise(() => vx.inspect(bytes));
    assert.deepEqual(result, expected);
    assert.ok(rise < SMALL, `the peak rose by ${rise} bytes`);
  });

  test("a 4 KiB view of a 1 GiB buffer goes to the worker as 4 KiB, its buffer kept", async () => {
    const large = new Uint8Array(GIB);
    const view = large.subarray(GIB / 2, GIB / 2 + 4096);
    view.set(corpus(4096, 29));
    const { rise, result } = await peakRise(() => vx.crunch(view, { level: 1 }));
    assert.deepEqual(result, vx.crunchSync(view, { level: 1 }));
    assert.deepEqual(await vx.decrunch(result), view);
    assert.equal(large.byteLength, GIB, "the caller's buffer is still there");
    assert.ok(rise < 4 * SMALL, `the peak rose by ${rise} bytes`);
  });

  test("the memory that a large crunch grew is given back after it", async () => {
    v8.setFlagsFromString("--expose-gc");
    const gc = vm.runInNewContext("gc");
    const source = corpus(12 << 20, 37);
    gc();
    const before = process.memoryUsage().rss;
    vx.crunchSync(source, { level: 9 });
    const peak = process.memoryUsage().rss;
    // The instance is let go once it has been idle a while; its buffers
    // are freed after a collection, on a later turn.
    await new Promise((resolve) => setTimeout(resolve, 2 * RENEW_MS));
    gc();
    await new Promise((resolve) => setTimeout(resolve, 100));
    gc();
    const after = process.memoryUsage().rss;
    assert.ok(peak - before > 64 << 20, `the crunch took ${peak - before} bytes`);
    assert.ok(after - before < 16 << 20, `${after - before} of the crunch's ${peak - before} bytes kept`);
  });

  test("the memory that a large crunch in a worker grew is given back after it", async () => {
    v8.setFlagsFromString("--expose-gc");
    const gc = vm.runInNewContext("gc");
    const source = corpus(12 << 20, 43);
    gc();
    const before = process.memoryUsage().rss;
    let peak = 0;
    await vx.crunch(source, { level: 9, onProgress: () => (peak = Math.max(peak, process.memoryUsage().rss)) });
    // An idle worker runs no collection that would free an instance let go.
    await new Promise((resolve) => setTimeout(resolve, 2 * RENEW_MS));
    gc();
    const after = process.memoryUsage().rss;
    assert.ok(peak - before > 64 << 20, `the crunch took ${peak - before} bytes`);
    assert.ok(after - before < 16 << 20, `${after - before} of the crunch's ${peak - before} bytes kept`);
  });

  // In a process of its own, so that the rise is the crunch's alone: from
  // the resident size before it to the peak after it.
  for (const [level, data] of [[1, "text"], [1, "noise"], [9, "text"], [9, "noise"]]) {
    test(`a crunch at level ${level} of 12 MiB of ${data} stays within crunchMemory and its buffers`, () => {
      const script = `const vx = await import(${JSON.stringify(join(packageDir, "index.mjs"))});
        const { corpus } = await import(${JSON.stringify(join(root, "web/test/corpus.mjs"))});
        const { randomBytes } = await import("node:crypto");
        await vx.init();
        const n = 12 << 20;
        const source = ${JSON.stringify(data)} === "noise" ? new Uint8Array(randomBytes(n)) : corpus(n, 41);
        const stated = vx.crunchMemory(n, ${level}) + n + 2 * vx.crunchBound(n);
        const before = process.memoryUsage().rss;
        vx.crunchSync(source, { level: ${level} });
        console.log(JSON.stringify({ stated, rise: process.resourceUsage().maxRSS * 1024 - before }));`;
      const r = spawnSync("node", ["--input-type=module", "-e", script], { encoding: "utf8" });
      assert.equal(r.status, 0, r.stderr);
      const { stated, rise } = JSON.parse(r.stdout);
      assert.ok(rise <= stated, `the crunch took ${rise} bytes, ${stated} stated with its source and image`);
    });
  }

  test("with transfer: true the buffer itself goes, and the caller's is emptied", async () => {
    const bytes = corpus(4096, 31);
    const copy = bytes.slice();
    const image = await vx.crunch(copy, { level: 1, transfer: true });
    assert.equal(copy.byteLength, 0);
    assert.deepEqual(await vx.decrunch(image), bytes);
  });
});
