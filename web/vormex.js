// vormex for JavaScript: PowerPacker "PP20" crunched files, decrunched and
// crunched by the project's C++ library compiled to WebAssembly
// (vormex.wasm beside this file). Runs in Node and in browsers.
//
//   inspect(bytes)        what the header and trailer say, without decoding
//   decrunch(bytes)       the decrunched bytes, through the checked decoder
//   crunch(bytes, opts)   a Promise of the image, crunched in a worker; opts
//                         named in CRUNCH_OPTIONS, any other refused
//   crunchSync(bytes, opts)  the same on the calling thread; onProgress
//                         returning false stops it
//
// The tables' names and widths are the library's (decrunch/format.h), read
// from the module when it is loaded: TABLES and EFFICIENCIES below.
//
// Every failure is an Error whose `code` is the library's result code
// (PPERR below). The module is loaded when this file is imported.
//
// The worker is made from the source text of the functions below marked
// "self-contained" (they use nothing outside themselves), so it needs no
// file of its own and no request: the compiled module is handed to it. A
// crunch in a worker stops on its signal at the cruncher's next progress
// call, through a shared flag, where SharedArrayBuffer exists (Node, and
// pages served cross-origin isolated); elsewhere the worker is terminated.

export const PPERR = Object.freeze({
  OK: 0,
  NOMEM: 1003,
  NOTPP: 1006,
  DATA: 1008,
  TOOLARGE: 1009,
  SMALLBUF: 1010,
  ARGUMENT: 1011,
  ABORTED: 1012,
  INTERNAL: 1013,
});

export const LEVEL_MIN = 1;
export const LEVEL_MAX = 9;
export const MAX_DECRUNCHED_SIZE = 0xffffff;

// Self-contained.
function ppError(code, detail) {
  const messages = {
    1003: "not enough memory",
    1006: "not a crunched file (no PP20 at its start)",
    1008: "damaged crunched data, or a file too short to be crunched",
    1009: "too large for the format (at most 16,777,215 bytes)",
    1010: "image buffer too small",
    1011: "an option outside its range",
    1012: "stopped",
    1013: "the image did not decrunch back to the source",
  };
  const error = new Error(detail || messages[code] || `vormex error ${code}`);
  error.code = code;
  return error;
}

// Self-contained. Instantiates the compiled module and returns the three
// operations over it, all synchronous, and the library's efficiencies.
async function createCore(module) {
  // The names that the options of a crunch may have; any other is refused.
  const optionNames = ["efficiency", "level", "widths", "onProgress", "signal"];
  let progressHook = null;
  const imports = {
    env: {
      vx_progress: (bytesDone) => (progressHook === null ? 1 : progressHook(bytesDone)),
      emscripten_notify_memory_growth: () => {},
    },
    wasi_snapshot_preview1: {
      proc_exit: (status) => {
        throw new Error(`vormex: the module stopped with status ${status}`);
      },
    },
  };
  const instance = await WebAssembly.instantiate(module, imports);
  const x = instance.exports;
  x._initialize();

  const toBytes = (input) => {
    if (input instanceof Uint8Array) return input;
    if (input instanceof ArrayBuffer) return new Uint8Array(input);
    if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    throw ppError(1011, "bytes must be a Uint8Array, an ArrayBuffer or a typed array");
  };
  // Blocks of module memory, released together; the views are taken
  // afresh after every call because the memory may have grown.
  const withBlocks = (sizes, use) => {
    const blocks = [];
    try {
      for (const size of sizes) {
        const p = x.malloc(Math.max(size, 1));
        if (p === 0) throw ppError(1003);
        blocks.push(p);
      }
      return use(...blocks);
    } finally {
      for (const p of blocks) x.free(p);
    }
  };
  const heap = () => new Uint8Array(x.memory.buffer);
  const word = (p) => new DataView(x.memory.buffer).getUint32(p, true);
  const text = (p) => {
    const bytes = heap();
    let end = p;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.slice(p, end));
  };

  // The library's efficiencies in the order of their values: the standard
  // tables (widths), then the one chosen for each file (widths null).
  const efficiencies = [];
  for (let row = 0; row < x.vx_efficiency_count(); ++row) {
    const at = x.vx_efficiency_widths(row);
    const widths = [...heap().slice(at, at + 4)];
    efficiencies.push({
      name: text(x.vx_efficiency_name(row)),
      value: x.vx_efficiency_value(row),
      widths: widths.every((w) => w === 0) ? null : widths,
    });
  }
  const tableNames = efficiencies.filter((e) => e.widths !== null).map((e) => e.name);

  const FACTS = 7;
  const readFacts = (bytes, image, facts) => {
    heap().set(bytes, image);
    const code = x.vx_inspect(image, bytes.length, facts);
    if (code !== 0) return { code };
    const v = new Int32Array(x.memory.buffer, facts, FACTS).slice();
    return { code, decrunchedSize: v[0], widths: [v[1], v[2], v[3], v[4]], skip: v[5], table: v[6] };
  };

  function inspect(input) {
    const bytes = toBytes(input);
    return withBlocks([bytes.length, 4 * FACTS], (image, facts) => {
      const f = readFacts(bytes, image, facts);
      if (f.code === 1006) return { crunched: false, size: bytes.length };
      if (f.code !== 0) throw ppError(f.code);
      return {
        crunched: true,
        size: bytes.length,
        decrunchedSize: f.decrunchedSize,
        widths: f.widths,
        skip: f.skip,
        standard: f.table >= 0,
        table: f.table >= 0 ? tableNames[f.table] : null,
      };
    });
  }

  function decrunch(input) {
    const bytes = toBytes(input);
    return withBlocks([bytes.length, 4 * FACTS], (image, facts) => {
      const f = readFacts(bytes, image, facts);
      if (f.code !== 0) throw ppError(f.code);
      return withBlocks([f.decrunchedSize], (output) => {
        const code = x.vx_decrunch(image, bytes.length, output, f.decrunchedSize);
        if (code !== 0) throw ppError(code);
        return heap().slice(output, output + f.decrunchedSize);
      });
    });
  }

  // An efficiency's value or name: the standard tables, then the table
  // that gives the smallest image for the source ("auto").
  const efficiencyOf = (value) => {
    if (value === undefined) return efficiencies.find((e) => e.name === "best").value;
    const row = efficiencies.find((e) => (typeof value === "string" ? e.name === value : e.value === value));
    if (row === undefined) {
      const values = efficiencies.map((e) => e.value);
      throw ppError(
        1011,
        `efficiency must be ${Math.min(...values)} to ${Math.max(...values)} or one of ${efficiencies.map((e) => e.name).join(", ")}`,
      );
    }
    return row.value;
  };
  // Four widths of 1 to 16, or undefined for none.
  const widthsOf = (value) => {
    if (value === undefined) return undefined;
    const list = Array.from(value ?? []);
    if (list.length !== 4 || !list.every((w) => Number.isInteger(w) && w >= 1 && w <= 16)) {
      throw ppError(1011, "widths must be four whole numbers from 1 to 16");
    }
    return Uint8Array.from(list);
  };
  const levelOf = (value) => {
    if (value === undefined) return 9;
    if (!Number.isInteger(value) || value < 1 || value > 9) throw ppError(1011, "level must be 1 to 9");
    return value;
  };

  // onProgress(bytesDone) returning false stops the crunch; an exception
  // it throws stops it too and is thrown again once the library has
  // released its memory.
  function crunch(input, options = {}) {
    const bytes = toBytes(input);
    for (const name of Object.keys(options)) {
      if (!optionNames.includes(name)) throw ppError(1011, `unknown option ${name} (${optionNames.join(", ")})`);
    }
    const widths = widthsOf(options.widths);
    const efficiency = efficiencyOf(options.efficiency);
    const level = levelOf(options.level);
    if (options.signal?.aborted) throw ppError(1012);
    const bound = x.vx_crunch_bound(bytes.length);
    if (bound === 0) throw ppError(1009);
    const onProgress = options.onProgress;
    return withBlocks([bytes.length, bound, 4, 4], (source, image, length, table) => {
      heap().set(bytes, source);
      if (widths !== undefined) heap().set(widths, table);
      let thrown = null;
      progressHook = (done) => {
        if (options.signal?.aborted) return 0;
        if (typeof onProgress !== "function") return 1;
        try {
          return onProgress(done) === false ? 0 : 1;
        } catch (error) {
          thrown = error;
          return 0;
        }
      };
      let code;
      try {
        code = x.vx_crunch(source, bytes.length, image, bound, length, efficiency, level,
          widths !== undefined ? table : 0);
      } finally {
        progressHook = null;
      }
      if (thrown !== null) throw thrown;
      if (code !== 0) throw ppError(code);
      const imageLength = word(length);
      return heap().slice(image, image + imageLength);
    });
  }

  return { inspect, decrunch, crunch, efficiencies, optionNames };
}

// Self-contained. The worker's side: one crunch per message on `port`.
function workerMain(port) {
  let core = null;
  port.onmessage = async (event) => {
    const { module, bytes, options, flag } = event.data;
    try {
      core = core || (await createCore(module));
      const image = core.crunch(bytes, {
        ...options,
        onProgress: (done) => {
          if (flag && Atomics.load(flag, 0) !== 0) return false;
          port.postMessage({ progress: done });
          return true;
        },
      });
      port.postMessage({ image }, [image.buffer]);
    } catch (error) {
      port.postMessage({ error: { code: error.code, message: error.message } });
    }
  };
}

const isNode = typeof process === "object" && typeof process.versions?.node === "string" && typeof window === "undefined";
const wasmUrl = new URL("./vormex.wasm", import.meta.url);

async function loadModule() {
  if (isNode) {
    const { readFile } = await import("node:fs/promises");
    return WebAssembly.compile(await readFile(wasmUrl));
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`vormex: ${wasmUrl} could not be loaded (${response.status})`);
  return WebAssembly.compile(await response.arrayBuffer());
}

const wasmModule = await loadModule();
const core = await createCore(wasmModule);

// The standard offset-width tables in the library's order, which is the
// order of the efficiencies 0 to 4: { name, widths }, the names ppcrunch's
// -e names.
export const TABLES = Object.freeze(
  core.efficiencies
    .filter((e) => e.widths !== null)
    .map((e) => Object.freeze({ name: e.name, widths: Object.freeze([...e.widths]) })),
);

// Every name that the efficiency option takes, in the order of the values
// it also takes (0 to 5): the tables' names, then "auto".
export const EFFICIENCIES = Object.freeze(core.efficiencies.map((e) => e.name));

// The names that the options of crunch and crunchSync may have; any other
// is refused with PPERR.ARGUMENT.
export const CRUNCH_OPTIONS = Object.freeze([...core.optionNames]);
const NodeWorker = isNode ? (await import("node:worker_threads")).Worker : null;

const workerSource = `${ppError}\n${createCore}\n${workerMain}\n`;
let workerUrl = null;

// A worker with the uniform face {post, onMessage, stop}.
function startWorker(onMessage, onFailure) {
  if (NodeWorker) {
    const worker = new NodeWorker(`${workerSource}workerMain(require("node:worker_threads").parentPort);`, {
      eval: true,
    });
    worker.on("message", onMessage);
    worker.on("error", onFailure);
    return { post: (m) => worker.postMessage(m), stop: () => worker.terminate() };
  }
  workerUrl ??= URL.createObjectURL(new Blob([`${workerSource}workerMain(self);`], { type: "text/javascript" }));
  const worker = new Worker(workerUrl);
  worker.onmessage = (event) => onMessage(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    onFailure(new Error(event.message || "vormex: the worker failed"));
  };
  return { post: (m) => worker.postMessage(m), stop: () => worker.terminate() };
}

const canShareFlag = typeof SharedArrayBuffer === "function" && (isNode || globalThis.crossOriginIsolated === true);

export function inspect(bytes) {
  return core.inspect(bytes);
}

export function decrunch(bytes) {
  return core.decrunch(bytes);
}

export function crunchSync(bytes, options = {}) {
  return core.crunch(bytes, options);
}

export function crunch(bytes, options = {}) {
  const { onProgress, signal, ...rest } = options;
  return new Promise((resolve, reject) => {
    const unknown = Object.keys(options).find((name) => !CRUNCH_OPTIONS.includes(name));
    if (unknown !== undefined) {
      reject(ppError(PPERR.ARGUMENT, `unknown option ${unknown} (${CRUNCH_OPTIONS.join(", ")})`));
      return;
    }
    if (signal?.aborted) {
      reject(ppError(PPERR.ABORTED));
      return;
    }
    const flag = canShareFlag ? new Int32Array(new SharedArrayBuffer(4)) : null;
    let worker = null;
    let settled = false;
    const finish = (settle, value) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener("abort", onAbort);
      worker?.stop();
      settle(value);
    };
    const onAbort = () => {
      if (flag) Atomics.store(flag, 0, 1);
      else finish(reject, ppError(PPERR.ABORTED));
    };
    signal?.addEventListener("abort", onAbort);
    try {
      worker = startWorker(
        (message) => {
          if (message.progress !== undefined) {
            if (!settled && typeof onProgress === "function") onProgress(message.progress);
          } else if (message.image) {
            finish(resolve, message.image);
          } else {
            finish(reject, ppError(message.error.code, message.error.message));
          }
        },
        (error) => finish(reject, error),
      );
      const input = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
      worker.post({ module: wasmModule, bytes: input, options: rest, flag });
    } catch (error) {
      finish(reject, error);
    }
  });
}
