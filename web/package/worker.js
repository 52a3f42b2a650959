// The package's worker: runs crunch, decrunch and test over the compiled
// module that its first message brings, one job at a time, and answers
// each with the job's id and whether the job left its memory grown. The
// same file serves browsers (a module Worker) and Node (worker_threads),
// where the starter hands it the port as globalThis.vormexPort, so nothing
// here imports Node's modules.
//
// When the first message also brings vormex-threads ({ module, loader,
// worker }), a crunch that may run on several threads runs there, once
// threads.js has prepared its threads; the job "threads" prepares one, to
// tell init() whether they start at all. Should they fail to start, this
// worker keeps to the module without threads, which gives the same image.
//
// A crunch stops at the cruncher's next progress call once the job's
// shared flag (when the page may share memory) is set.
import { LEVEL_MAX, LEVEL_MIN, MAX_DECRUNCHED_SIZE, createCore } from "./core.js";
import { createThreadedCore } from "./threads.js";

const port = globalThis.vormexPort ?? globalThis;
let core = null;
let threaded = null;

// The module that crunches `bytes` with `options`: vormex-threads, with
// the threads prepared, when it is there and the crunch would use more
// than one.
async function cruncher(bytes, options) {
  const threads = core.crunchThreads(bytes.length, options);
  if (threaded === null || threads <= 1) return core;
  try {
    await threaded.prepare(threads);
    return threaded;
  } catch {
    threaded = null;
    return core;
  }
}

// Whether the job left either module's memory grown (index.js's release):
// ending this worker ends the threads' workers with it.
const grown = () => core.grown() || (threaded?.grown() ?? false);

// What vormex-threads' working memory adds to one thread's, by level and
// by thread count from 1 (index.js's crunchMemory): the figures differ by
// the parse's fixed part per thread alone, which does not depend on the
// source's length once the source has a segment for every thread, and stop
// growing at the most threads the build runs. They are taken for the
// largest source, which has the most segments.
function threadsMemory() {
  const byLevel = {};
  for (let level = LEVEL_MIN; level <= LEVEL_MAX; ++level) {
    const figures = [threaded.crunchMemory(MAX_DECRUNCHED_SIZE, level, 1)];
    for (;;) {
      const next = threaded.crunchMemory(MAX_DECRUNCHED_SIZE, level, figures.length + 1);
      if (next === figures.at(-1)) break;
      figures.push(next);
    }
    byLevel[level] = figures.map((bytes) => bytes - figures[0]);
  }
  return byLevel;
}

async function run({ op, bytes, options, flag, progress, id }) {
  if (op === "threads") {
    await threaded.prepare(1);
    return threadsMemory();
  }
  if (op === "decrunch") return core.decrunch(bytes);
  if (op === "test") return core.test(bytes);
  return (await cruncher(bytes, options)).crunch(bytes, {
    ...options,
    onProgress: (done) => {
      if (flag && Atomics.load(flag, 0) !== 0) return false;
      if (progress) port.postMessage({ id, progress: done });
      return true;
    },
  });
}

port.onmessage = async (event) => {
  const job = event.data;
  if (job.module) {
    core = createCore(job.module);
    if (job.threads) threaded = createThreadedCore(job.threads);
    return;
  }
  try {
    const result = await run(job);
    port.postMessage({ id: job.id, result, grown: grown() }, result instanceof Uint8Array ? [result.buffer] : []);
  } catch (error) {
    if (job.op === "threads") threaded = null;
    port.postMessage({ id: job.id, error: { code: error.code, message: error.message }, grown: grown() });
  }
};
