// vormex for JavaScript: PowerPacker "PP20" files inspected, tested,
// decrunched and crunched by the project's C++ library compiled to
// WebAssembly. The same source serves Node and browsers; what differs (how
// the module's bytes are read, how a worker starts) comes from "#platform",
// which package.json's "imports" maps to platform-node.js under Node and to
// platform-browser.js elsewhere. The build bundles it into index.mjs,
// index.cjs and browser.mjs (web/build.sh).
//
// Nothing is loaded on import. init() compiles the module once, from the
// file beside this one unless told otherwise; the async functions call it
// themselves, the *Sync ones, crunchMemory, crunchBound and inspect() of
// bytes need it done first.
//
// The async functions run in a small pool of workers shared by every call,
// each holding its own instance of the compiled module. A worker is ended
// after IDLE_MS without work, or sooner once a job has grown its memory
// (release). Bytes go to a worker copied (only a view's own bytes, never
// the rest of its buffer) or, on request, transferred.
//
// Where threads can work (the platform's canShareMemory), init() also
// compiles vormex-threads, the module built with threads, hands it to the
// workers beside vormex.wasm, and has the first worker start one thread of
// it; a crunch that asks for threads then runs on them (worker.js). When
// any of that fails, the workers keep to vormex.wasm alone, which gives the
// same images; init()'s answer says which it is. The *Sync functions always
// run vormex.wasm, on the calling thread.
import {
  CRUNCH_OPTIONS,
  EFFICIENCIES,
  LEVEL_MAX,
  LEVEL_MIN,
  MAX_DECRUNCHED_SIZE,
  MIN_SEGMENT,
  PPERR,
  RENEW_MS,
  TABLES,
  createCore,
  crunchArguments,
  ppError,
  toBytes,
} from "./core.js";
import { canShareMemory, defaultWasm, fetchWasm, later, parallelism, startWorker, threadsFiles } from "#platform";

export { CRUNCH_OPTIONS, EFFICIENCIES, LEVEL_MAX, LEVEL_MIN, MAX_DECRUNCHED_SIZE, PPERR, TABLES };

const IDLE_MS = 5000;

// What the workers are started with: { module, workerUrl, threads (the
// threaded build's { module, loader, worker }, or null) }.
let setup = null;
let loaded = null; // { core, threads, threadsMemory (startThreads) or null } once init() has succeeded
let loading = null;

const isBlob = (value) => typeof Blob === "function" && value instanceof Blob;
const isResponse = (value) => typeof Response === "function" && value instanceof Response;

async function compile(source) {
  source = await source;
  if (source === undefined || source === null) source = await fetchWasm(defaultWasm());
  else if (typeof source === "string" || source instanceof URL) source = await fetchWasm(source);
  if (source instanceof WebAssembly.Module) return source;
  if (isResponse(source)) {
    if (!source.ok) throw new Error(`vormex: ${source.url || "the module"} could not be loaded (${source.status})`);
    if (typeof WebAssembly.compileStreaming === "function" && source.headers.get("content-type") === "application/wasm") {
      return WebAssembly.compileStreaming(source);
    }
    return WebAssembly.compile(await source.arrayBuffer());
  }
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  throw new TypeError("vormex: init() takes a URL, a path, bytes, a WebAssembly.Module, a Response or { wasm, worker }");
}

// Starts vormex-threads in a worker: its module, and one thread of it.
// Resolves to what its working memory adds to one thread's (worker.js's
// threadsMemory).
async function startThreads() {
  const files = threadsFiles();
  setup.threads = { module: await compile(files.wasm), loader: files.loader, worker: files.worker };
  return new Promise((resolve, reject) => {
    const job = {
      settled: false,
      settle: (failed, value) => {
        job.settled = true;
        (failed ? reject : resolve)(value);
      },
    };
    submit("threads", {}, job);
  });
}

/**
 * Loads the module; see vormex.d.ts. The first call that succeeds is the
 * one that counts: later calls return its promise.
 */
export function init(source) {
  if (loading !== null) return loading;
  const plain = source !== null && typeof source === "object" && Object.getPrototypeOf(source) === Object.prototype;
  const { wasm, worker, threads } = plain ? source : { wasm: source, worker: undefined, threads: undefined };
  loading = (async () => {
    if (threads !== undefined && typeof threads !== "boolean") throw new TypeError("vormex: init()'s threads is true, false or left out");
    const module = await compile(wasm);
    setup = { module, workerUrl: worker, threads: null };
    let withThreads = false;
    let threadsMemory = null;
    if (threads === true || (threads === undefined && canShareMemory)) {
      try {
        if (!canShareMemory) throw new Error("vormex: threads need SharedArrayBuffer, and in a browser a page that is cross-origin isolated");
        threadsMemory = await startThreads();
        withThreads = true;
      } catch (error) {
        // The workers that were given the threaded build go with it.
        setup.threads = null;
        for (const entry of [...pool.workers]) retire(entry);
        if (threads === true) throw error;
      }
    }
    loaded = { core: createCore(module), threads: withThreads, threadsMemory };
    return { threads: withThreads };
  })();
  loading.catch(() => {
    loading = null;
    setup = null;
  });
  return loading;
}

function ready() {
  if (loaded === null) {
    throw new Error("vormex: the module is not loaded; await init() once before calling inspect(bytes), crunchMemory, crunchBound or a *Sync function");
  }
  return loaded.core;
}

// The pool: its workers, each { handle, job, cancelIdle } with the job it
// runs or null, and the jobs that wait for one. A job is { id, message,
// transfer, onProgress, settled, settle(failed, value) }.
const pool = { workers: [], queue: [], nextId: 1 };

function retire(entry) {
  entry.cancelIdle?.();
  entry.handle.stop();
  pool.workers.splice(pool.workers.indexOf(entry), 1);
}

function dispatch() {
  while (pool.queue.length > 0) {
    let entry = pool.workers.find((w) => w.job === null);
    if (entry === undefined) {
      if (pool.workers.length >= Math.max(1, parallelism())) return;
      entry = spawn();
    }
    const job = pool.queue.shift();
    entry.cancelIdle?.();
    entry.cancelIdle = null;
    entry.job = job;
    entry.handle.hold(true);
    entry.handle.post(job.message, job.transfer);
  }
}

// The worker's job ended (answered, stopped or failed): it takes the next
// one, or waits, ended after IDLE_MS. A worker whose memory the job grew
// (past the threshold at which an instance is renewed) is ended at once
// while other jobs are under way, so that the next one starts on fresh
// memory instead of beside what this one keeps, and otherwise after
// RENEW_MS idle: ending the worker gives its memory back, where an
// instance merely dropped keeps it until a collection that an idle worker
// may never run.
function release(entry, grown) {
  entry.job = null;
  entry.handle.hold(false);
  if (grown && (pool.queue.length > 0 || pool.workers.some((w) => w.job !== null))) {
    retire(entry);
    dispatch();
    return;
  }
  entry.cancelIdle = later(() => {
    if (entry.job === null && pool.workers.includes(entry)) retire(entry);
  }, grown ? RENEW_MS : IDLE_MS);
  dispatch();
}

function spawn() {
  const entry = { handle: null, job: null, cancelIdle: null };
  const onMessage = (message) => {
    const job = entry.job;
    if (job === null || message.id !== job.id) return;
    if (message.progress !== undefined) {
      if (!job.settled) job.onProgress?.(message.progress);
      return;
    }
    if (message.error) job.settle(true, ppError(message.error.code, message.error.message));
    else job.settle(false, message.result);
    release(entry, message.grown === true);
  };
  const onFailure = (error) => {
    const job = entry.job;
    if (pool.workers.includes(entry)) retire(entry);
    job?.settle(true, error);
    dispatch();
  };
  entry.handle = startWorker(setup.workerUrl, onMessage, onFailure);
  entry.handle.post({ module: setup.module, threads: setup.threads });
  pool.workers.push(entry);
  return entry;
}

// Queues `job` ({ settled, settle, onProgress?, transfer? }) for a worker:
// `op` with the fields of `message`.
function submit(op, message, job) {
  job.id = pool.nextId++;
  job.message = { id: job.id, op, ...message };
  job.transfer ??= [];
  pool.queue.push(job);
  dispatch();
}

// Runs `op` in a worker: the bytes copied, or transferred on request.
async function inWorker(op, input, options, extra = {}) {
  const signal = options.signal;
  if (signal?.aborted) throw signal.reason;
  let bytes = isBlob(input) ? new Uint8Array(await input.arrayBuffer()) : toBytes(input);
  await init();
  if (signal?.aborted) throw signal.reason;
  let transfer = [];
  if (options.transfer === true || isBlob(input)) {
    if (bytes.buffer instanceof ArrayBuffer) transfer = [bytes.buffer];
  } else {
    bytes = bytes.slice();
    transfer = [bytes.buffer];
  }
  return new Promise((resolve, reject) => {
    const flag = canShareMemory ? new Int32Array(new SharedArrayBuffer(4)) : null;
    const job = {
      settled: false,
      onProgress: options.onProgress,
      transfer,
      settle: (failed, value) => {
        if (job.settled) return;
        job.settled = true;
        signal?.removeEventListener("abort", onAbort);
        (failed ? reject : resolve)(value);
      },
    };
    const onAbort = () => {
      const queued = pool.queue.indexOf(job);
      if (queued >= 0) pool.queue.splice(queued, 1);
      job.settle(true, signal.reason);
      const entry = pool.workers.find((w) => w.job === job);
      if (entry === undefined) return;
      // With a shared flag the worker stops at its next progress call and
      // answers; without one it is ended and the pool starts another.
      if (flag !== null && op === "crunch") Atomics.store(flag, 0, 1);
      else {
        retire(entry);
        dispatch();
      }
    };
    signal?.addEventListener("abort", onAbort);
    submit(op, { bytes, flag, ...extra }, job);
  });
}

const readBlob = async (blob, start, end) => new Uint8Array(await blob.slice(start, end).arrayBuffer());

/** What the header and the trailer say; see vormex.d.ts. */
export function inspect(input) {
  if (!isBlob(input)) return ready().inspect(input);
  return (async () => {
    await init();
    const core = ready();
    const [head, tail] = core.endLengths();
    const first = await readBlob(input, 0, head);
    const last = await readBlob(input, Math.max(0, input.size - tail), input.size);
    return core.inspectEnds(first, last, input.size);
  })();
}

/** The decrunched bytes, in a worker; see vormex.d.ts. */
export function decrunch(input, options = {}) {
  return inWorker("decrunch", input, options);
}

/** The image's verdict, in a worker; see vormex.d.ts. */
export function test(input, options = {}) {
  return inWorker("test", input, options);
}

/** The image of `input`, crunched in a worker; see vormex.d.ts. */
export async function crunch(input, options = {}) {
  crunchArguments(options);
  const { onProgress, signal, transfer, ...rest } = options;
  if (rest.threads === 0) rest.threads = Math.max(1, parallelism());
  return inWorker("crunch", input, { onProgress, signal, transfer }, { options: rest, progress: typeof onProgress === "function" });
}

/** decrunch on the calling thread. */
export function decrunchSync(input) {
  return ready().decrunch(input);
}

/** test on the calling thread. */
export function testSync(input) {
  return ready().test(input);
}

/** ppCrunchBound: the largest image of a source of `size` bytes; see vormex.d.ts. */
export function crunchBound(size) {
  return ready().crunchBound(size);
}

/** ppCrunchMemory: a crunch's working memory beside its source and image; see vormex.d.ts. */
export function crunchMemory(size, level, threads) {
  // vormex.wasm's figure is one thread's; where crunches run on
  // vormex-threads, the parts of the threads the source can use (one a
  // segment) are added.
  const one = ready().crunchMemory(size, level, threads);
  const added = loaded.threadsMemory?.[level ?? LEVEL_MAX];
  if (added === undefined) return one;
  const asked = threads === 0 ? Math.max(1, parallelism()) : (threads ?? 1);
  const used = Math.max(1, Math.min(asked, Math.ceil(size / MIN_SEGMENT), added.length));
  return one + added[used - 1];
}

/** crunch on the calling thread; onProgress returning false stops it. */
export function crunchSync(input, options = {}) {
  const { transfer, ...rest } = options;
  crunchArguments(options);
  return ready().crunch(input, rest);
}
