// What the package needs from Node: the module's bytes from a file (or by
// fetch for another URL), worker_threads over the same worker.js as in
// browsers, and the number of cores. Idle workers and timers are unref'd,
// so that the package never keeps a process alive.
import { readFile } from "node:fs/promises";
import { availableParallelism } from "node:os";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Worker } from "node:worker_threads";

export const canShareMemory = typeof SharedArrayBuffer === "function";

export const parallelism = () => availableParallelism();

// A URL or a string: a file's is read, any other fetched; a string that
// is no URL is a path.
export async function fetchWasm(location) {
  let url;
  try {
    url = new URL(location);
  } catch {
    url = pathToFileURL(String(location));
  }
  if (url.protocol === "file:") return new Uint8Array(await readFile(url));
  return fetch(url);
}

export const defaultWasm = () => new URL("./vormex.wasm", import.meta.url);

// vormex-threads beside this file: the module, its loader's URL, and its
// threads' script as a path, which worker_threads takes; the .cjs copy,
// since the package's .js files are ES modules and that script is not.
export const threadsFiles = () => ({
  wasm: new URL("./vormex-threads.wasm", import.meta.url),
  loader: new URL("./vormex-threads.mjs", import.meta.url).href,
  worker: fileURLToPath(new URL("./vormex-threads.worker.cjs", import.meta.url)),
});

const asUrl = (location) => {
  try {
    return new URL(location).href;
  } catch {
    return pathToFileURL(String(location)).href;
  }
};

// worker.js imports no Node module: this starter hands it the port. It
// runs as a script or as a module, whichever the process's --input-type
// makes of eval'd code, so it uses import() alone.
export function startWorker(url, onMessage, onFailure) {
  const href = url === undefined ? new URL("./worker.js", import.meta.url).href : asUrl(url);
  const starter = `import("node:worker_threads").then((threads) => {
    globalThis.vormexPort = threads.parentPort;
    return import(${JSON.stringify(href)});
  });`;
  const worker = new Worker(starter, { eval: true });
  worker.on("message", onMessage);
  worker.on("error", (error) => onFailure(error));
  worker.on("messageerror", (error) => onFailure(error));
  return {
    post: (message, transfer) => worker.postMessage(message, transfer),
    stop: () => worker.terminate(),
    hold: (busy) => (busy ? worker.ref() : worker.unref()),
  };
}

export const later = (work, ms) => {
  const timer = setTimeout(work, ms);
  timer.unref();
  return () => clearTimeout(timer);
};
