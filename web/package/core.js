// The operations over one instance of the module, all synchronous: what
// the main thread's *Sync functions and the worker both run. Nothing here
// knows where it runs. createCore makes them over vormex.wasm, the module
// without threads; threads.js over vormex-threads, which the workers load.
//
// The library's tables and constants come from tables.js, which the build
// writes from the module (web/make-tables.mjs).
//
// An instance's memory only grows. Once a call has left it over
// RENEW_BYTES, the instance is dropped after RENEW_MS without another call
// (so that calls in a row keep their warm memory), and the next call makes
// a fresh one from the compiled module: a 16 MiB crunch does not keep its
// hundreds of MiB for the life of the page.
import { CONSTANTS, EFFICIENCY_ROWS } from "./tables.js";

export const PPERR = Object.freeze(
  Object.fromEntries(
    Object.entries(CONSTANTS)
      .filter(([name]) => name.startsWith("PPERR_"))
      .map(([name, value]) => [name.slice("PPERR_".length), value]),
  ),
);

export const LEVEL_MIN = CONSTANTS.LEVEL_MIN;
export const LEVEL_MAX = CONSTANTS.LEVEL_MAX;
export const MAX_DECRUNCHED_SIZE = CONSTANTS.MAX_DECRUNCHED_SIZE;
// Level 9 gives each thread a segment of at least this many bytes.
export const MIN_SEGMENT = CONSTANTS.MIN_SEGMENT;

export const TABLES = Object.freeze(
  EFFICIENCY_ROWS.filter((e) => e.widths !== null).map((e) =>
    Object.freeze({ name: e.name, widths: Object.freeze([...e.widths]) }),
  ),
);
export const EFFICIENCIES = Object.freeze(EFFICIENCY_ROWS.map((e) => e.name));
export const CRUNCH_OPTIONS = Object.freeze(["efficiency", "level", "widths", "threads", "onProgress", "signal", "transfer"]);

const RENEW_BYTES = 64 << 20;
export const RENEW_MS = 1000;
const FACTS = 7;

const messages = {
  [PPERR.NOMEM]: "not enough memory",
  [PPERR.NOTPP]: "not a crunched file (no PP20 at its start)",
  [PPERR.DATA]: "damaged crunched data, or a file too short to be crunched",
  [PPERR.TOOLARGE]: `too large for the format (at most ${MAX_DECRUNCHED_SIZE.toLocaleString("en")} bytes)`,
  [PPERR.SMALLBUF]: "image buffer too small",
  [PPERR.ARGUMENT]: "an option outside its range",
  [PPERR.ABORTED]: "stopped",
  [PPERR.INTERNAL]: "the image did not decrunch back to the source",
};

/** An Error whose `code` is one of PPERR. */
export function ppError(code, detail) {
  const error = new Error(detail || messages[code] || `vormex error ${code}`);
  error.code = code;
  return error;
}

/** The bytes of a Uint8Array, an ArrayBuffer or another view, not copied. */
export function toBytes(input) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer || (typeof SharedArrayBuffer === "function" && input instanceof SharedArrayBuffer)) {
    return new Uint8Array(input);
  }
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw ppError(PPERR.ARGUMENT, "bytes must be a Uint8Array, an ArrayBuffer or a typed array");
}

// The crunch options checked and turned into the module's arguments:
// { efficiency, level, widths (Uint8Array or null), threads (0 for every
// core) }. Refuses any name outside CRUNCH_OPTIONS.
export function crunchArguments(options = {}) {
  for (const name of Object.keys(options)) {
    if (!CRUNCH_OPTIONS.includes(name)) {
      throw ppError(PPERR.ARGUMENT, `unknown option ${name} (${CRUNCH_OPTIONS.join(", ")})`);
    }
  }
  let efficiency = EFFICIENCY_ROWS.find((e) => e.name === "best").value;
  if (options.efficiency !== undefined) {
    const value = options.efficiency;
    const row = EFFICIENCY_ROWS.find((e) => (typeof value === "string" ? e.name === value : e.value === value));
    if (row === undefined) {
      const values = EFFICIENCY_ROWS.map((e) => e.value);
      throw ppError(
        PPERR.ARGUMENT,
        `efficiency must be ${Math.min(...values)} to ${Math.max(...values)} or one of ${EFFICIENCIES.join(", ")}`,
      );
    }
    efficiency = row.value;
  }
  let widths = null;
  if (options.widths !== undefined) {
    const list = Array.from(options.widths ?? []);
    if (list.length !== 4 || !list.every((w) => Number.isInteger(w) && w >= 1 && w <= 16)) {
      throw ppError(PPERR.ARGUMENT, "widths must be four whole numbers from 1 to 16");
    }
    widths = Uint8Array.from(list);
  }
  let level = LEVEL_MAX;
  if (options.level !== undefined) {
    const value = options.level;
    if (!Number.isInteger(value) || value < LEVEL_MIN || value > LEVEL_MAX) {
      throw ppError(PPERR.ARGUMENT, `level must be ${LEVEL_MIN} to ${LEVEL_MAX}`);
    }
    level = value;
  }
  let threads = 1;
  if (options.threads !== undefined) {
    if (!Number.isSafeInteger(options.threads) || options.threads < 0) {
      throw ppError(PPERR.ARGUMENT, "threads must be a whole number, 0 for every core");
    }
    threads = options.threads;
  }
  return { efficiency, level, widths, threads };
}

// inspect's answer from the module's facts, or a thrown error.
function factsAnswer(code, length, v) {
  if (code === PPERR.NOTPP) return { crunched: false, size: length };
  if (code !== 0) throw ppError(code);
  return {
    crunched: true,
    size: length,
    decrunchedSize: v[0],
    widths: [v[1], v[2], v[3], v[4]],
    skip: v[5],
    standard: v[6] >= 0,
    table: v[6] >= 0 ? TABLES[v[6]].name : null,
  };
}

/**
 * The operations over instances of the compiled vormex.wasm, `module`.
 * `onProgress` of a crunch returning false stops it; an exception it
 * throws stops it too and is thrown again once the library has released
 * its memory.
 */
export function createCore(module) {
  const hook = { progress: null };
  const imports = {
    env: {
      vx_progress: (bytesDone) => (hook.progress === null ? 1 : hook.progress(bytesDone)),
      emscripten_notify_memory_growth: () => {},
    },
    wasi_snapshot_preview1: {
      proc_exit: (status) => {
        throw new Error(`vormex: the module stopped with status ${status}`);
      },
    },
  };
  const instances = renewing(() => {
    const x = new WebAssembly.Instance(module, imports).exports;
    x._initialize();
    return { x, memory: x.memory, end: () => {} };
  });
  return createOperations(instances, hook);
}

/**
 * Instances made by `make` when a call needs one, each { x (the module's
 * functions by their names in glue.cpp, and malloc and free), memory,
 * end() }: live() gives the current one, and once a call has left its
 * memory over RENEW_BYTES (used() after each call), it is ended and let go
 * after RENEW_MS without another call. hold() keeps it until the next
 * call, end() ends it now; current() is it or null, and adopt(instance)
 * makes one that was made elsewhere the current one.
 */
export function renewing(make) {
  let instance = null;
  let renewal = null;
  const hold = () => {
    if (renewal === null) return;
    clearTimeout(renewal);
    renewal = null;
  };
  const end = () => {
    hold();
    const ended = instance;
    instance = null;
    ended?.end();
  };
  return {
    live() {
      hold();
      if (instance === null) instance = make();
      return instance;
    },
    used() {
      if (instance === null || instance.memory.buffer.byteLength <= RENEW_BYTES) return;
      hold();
      // Node's timers have unref, which keeps this one from holding a process.
      renewal = setTimeout(end, RENEW_MS);
      renewal.unref?.();
    },
    hold,
    end,
    current: () => instance,
    adopt(made) {
      end();
      instance = made;
    },
  };
}

/**
 * inspect, decrunch, test and crunch over the instances of `instances`
 * (see renewing), whose module calls `hook.progress` during a crunch.
 */
export function createOperations(instances, hook) {
  // The current instance's functions and memory, taken afresh by each
  // call (never kept, so that a renewed instance is let go), and its
  // memory's bytes, after every call because the memory may have grown.
  const live = () => instances.live().x;
  const memory = () => instances.live().memory;
  const heap = () => new Uint8Array(memory().buffer);

  // Blocks of module memory, released together.
  const withBlocks = (sizes, use) => {
    const x = live();
    const blocks = [];
    try {
      for (const size of sizes) {
        const p = x.malloc(Math.max(size, 1));
        if (p === 0) throw ppError(PPERR.NOMEM);
        blocks.push(p);
      }
      return use(...blocks);
    } finally {
      for (const p of blocks) x.free(p);
      instances.used();
    }
  };

  // The facts of an image whose first bytes are `head` and last `tail`
  // (as many as the module reads, fewer for a shorter image).
  function inspectEnds(head, tail, length) {
    const headLength = live().vx_head_length();
    const tailLength = live().vx_tail_length();
    return withBlocks([headLength + tailLength, 4 * FACTS], (ends, facts) => {
      heap().set(head.subarray(0, headLength), ends);
      heap().set(tail.subarray(Math.max(0, tail.length - tailLength)), ends + headLength);
      const code = live().vx_inspect(ends, ends + headLength, Math.min(length, 0xffffffff), facts);
      return factsAnswer(code, length, new Int32Array(memory().buffer, facts, FACTS));
    });
  }

  // The ends that inspectEnds reads, taken from bytes in memory.
  const ends = (bytes) => {
    const head = live().vx_head_length();
    return [bytes.subarray(0, head), bytes.subarray(Math.max(0, bytes.length - live().vx_tail_length()))];
  };

  function inspect(input) {
    const bytes = toBytes(input);
    return inspectEnds(...ends(bytes), bytes.length);
  }

  // Decrunches `bytes` in the module and hands the output, still in the
  // module's memory, to `use`.
  function decode(input, use) {
    const bytes = toBytes(input);
    const facts = inspectEnds(...ends(bytes), bytes.length);
    if (!facts.crunched) throw ppError(PPERR.NOTPP);
    return withBlocks([bytes.length, facts.decrunchedSize], (image, output) => {
      heap().set(bytes, image);
      const code = live().vx_decrunch(image, bytes.length, output, facts.decrunchedSize);
      if (code !== 0) throw ppError(code);
      return use(output, facts.decrunchedSize);
    });
  }

  function decrunch(input) {
    return decode(input, (output, size) => heap().slice(output, output + size));
  }

  // 0 for a sound image, else its PPERR code; only misuse throws.
  function test(input) {
    try {
      decode(input, () => {});
      return PPERR.OK;
    } catch (error) {
      if (error.code === PPERR.NOTPP || error.code === PPERR.DATA) return error.code;
      throw error;
    }
  }

  function crunch(input, options = {}) {
    const bytes = toBytes(input);
    const { efficiency, level, widths, threads } = crunchArguments(options);
    if (options.signal?.aborted) throw options.signal.reason;
    const bound = live().vx_crunch_bound(bytes.length);
    if (bound === 0) throw ppError(PPERR.TOOLARGE);
    const { onProgress, signal } = options;
    return withBlocks([bytes.length, bound, 4, 4], (source, image, length, table) => {
      heap().set(bytes, source);
      if (widths !== null) heap().set(widths, table);
      // What stops the crunch from here, thrown once it has ended: the
      // signal's reason or onProgress's exception, whatever their value.
      let stop = null;
      hook.progress = (done) => {
        if (signal?.aborted) {
          stop = { reason: signal.reason };
          return 0;
        }
        if (typeof onProgress !== "function") return 1;
        try {
          return onProgress(done) === false ? 0 : 1;
        } catch (error) {
          stop = { reason: error };
          return 0;
        }
      };
      let code;
      try {
        code = live().vx_crunch(source, bytes.length, image, bound, length, efficiency, level, widths !== null ? table : 0, threads);
      } finally {
        hook.progress = null;
      }
      if (stop !== null) throw stop.reason;
      if (code !== 0) throw ppError(code);
      const imageLength = new DataView(memory().buffer).getUint32(length, true);
      return heap().slice(image, image + imageLength);
    });
  }

  // How many bytes of each end inspectEnds reads.
  const endLengths = () => [live().vx_head_length(), live().vx_tail_length()];

  // The library's figures for a source of `size` bytes: the image's bound
  // (ppCrunchBound) and the working memory beside it (ppCrunchMemory).
  const sourceSize = (size) => {
    if (!Number.isInteger(size) || size < 0) throw ppError(PPERR.ARGUMENT, "size must be a whole number of bytes");
    if (size > MAX_DECRUNCHED_SIZE) throw ppError(PPERR.TOOLARGE);
    return size;
  };
  const crunchBound = (size) => live().vx_crunch_bound(sourceSize(size)) >>> 0;
  function crunchMemory(size, level, threads = 1) {
    if (!Number.isInteger(threads) || threads < 1 || threads > 0xffffffff) {
      throw ppError(PPERR.ARGUMENT, "threads must be a whole number from 1");
    }
    return live().vx_crunch_memory(sourceSize(size), crunchArguments({ level }).level, threads) >>> 0;
  }

  // Whether the current instance's memory has grown past RENEW_BYTES,
  // which the pool's workers report with each answer.
  const grown = () => instances.current()?.memory.buffer.byteLength > RENEW_BYTES;

  // The most threads that a crunch of `length` bytes with `options` runs
  // on, where the module has as many.
  function crunchThreads(length, options) {
    const { level, widths, threads } = crunchArguments(options);
    return live().vx_crunch_threads(length, level, threads, widths !== null ? 1 : 0);
  }

  return { inspect, inspectEnds, endLengths, decrunch, test, crunch, crunchThreads, crunchBound, crunchMemory, grown };
}
