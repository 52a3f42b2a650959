// vormex-threads in a worker of the pool: emscripten's loader
// (vormex-threads.mjs) over the module that the worker was given, the same
// operations as core.js's over it, and level 9 on the threads a crunch
// asks for. Each of the module's threads runs in a worker of its own,
// which the loader starts from vormex-threads.worker.js.
//
// A thread blocked in a crunch cannot start a worker: the new worker is
// ready only once the blocked thread's event loop has heard from it. So
// prepare() grows the loader's pool of workers to the threads that the
// crunch will use, and waits until each has loaded the module, before the
// crunch runs; a thread that found the pool empty would be refused
// (PTHREAD_POOL_SIZE_STRICT=2 in web/CMakeLists.txt) rather than waited
// for. The workers are kept for the next crunch and ended with the
// instance, which is renewed as core.js's are.
//
// The pool's workers are reached through the loader's PThread record
// (allocateUnusedWorker, loadWasmModuleToWorker, unusedWorkers,
// terminateAllThreads), which emscripten exports on its Module for its
// own worker script.
import { createOperations, renewing } from "./core.js";

// How long the workers of one prepare() may take to load the module before
// the threads are given up for this worker.
const LOAD_MS = 30000;

// Starts the loader over the compiled `module`: the instance
// { x, memory, end, pool }. `loader` is the URL of vormex-threads.mjs and
// `worker` that of its workers' script, as `new Worker` takes it here.
async function start({ module, loader, worker }, hook) {
  const { default: factory } = await import(loader);
  const M = await factory({
    mainScriptUrlOrBlob: loader,
    locateFile: (name) => (name.endsWith(".worker.js") ? worker : name),
    instantiateWasm(imports, receive) {
      const instance = new WebAssembly.Instance(module, imports);
      receive(instance, module);
      return instance.exports;
    },
    vxProgress: (bytesDone) => (hook.progress === null ? 1 : hook.progress(bytesDone)),
  });
  return {
    // glue.cpp's functions, malloc and free, as the loader names them.
    x: new Proxy({}, { get: (_, name) => M[`_${name}`] }),
    memory: M.wasmMemory,
    end: () => M.PThread.terminateAllThreads(),
    pool: M.PThread,
  };
}

// Adds workers to the loader's pool until it holds `count`, each loaded.
async function grow(pool, count) {
  const loads = [];
  while (pool.unusedWorkers.length < count) {
    pool.allocateUnusedWorker();
    const worker = pool.unusedWorkers[pool.unusedWorkers.length - 1];
    loads.push(
      new Promise((resolve, reject) => {
        let loaded = false;
        pool.loadWasmModuleToWorker(worker, () => {
          loaded = true;
          resolve();
        });
        // A worker that fails while loading fails this call; once loaded,
        // its failures go to the loader's own handler.
        const failed = worker.onerror;
        worker.onerror = (event) => {
          if (loaded) return failed(event);
          reject(new Error(`vormex: a thread's worker did not start: ${event?.message ?? event}`));
        };
      }),
    );
  }
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error("vormex: the threads' workers did not load in time")), LOAD_MS);
  });
  try {
    await Promise.race([Promise.all(loads), late]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The operations over vormex-threads for this worker, and prepare(threads),
 * which must have resolved before a crunch on `threads` threads runs; end()
 * ends the instance and its workers now. `files` is { module, loader,
 * worker }.
 */
export function createThreadedCore(files) {
  const hook = { progress: null };
  const instances = renewing(() => {
    throw new Error("vormex: the threads are not prepared");
  });
  const operations = createOperations(instances, hook);

  async function prepare(threads) {
    instances.hold();
    try {
      if (instances.current() === null) instances.adopt(await start(files, hook));
      const { x, pool } = instances.current();
      await grow(pool, Math.min(threads, x.vx_max_threads()));
    } catch (error) {
      instances.end();
      throw error;
    }
  }

  return { ...operations, prepare, end: instances.end };
}
