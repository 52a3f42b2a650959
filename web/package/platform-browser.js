// What the package needs from a browser: the module's bytes by fetch, Web
// Workers, and the number of cores. The default worker is named by the
// literal `new URL("./worker.js", import.meta.url)` that bundlers look for.

/** True where a worker may share memory with this page. */
export const canShareMemory = typeof SharedArrayBuffer === "function" && globalThis.crossOriginIsolated === true;

export const parallelism = () => globalThis.navigator?.hardwareConcurrency || 4;

export const fetchWasm = (location) => fetch(location);

// `location` is the default beside this file, whose bytes are fetched.
export const defaultWasm = () => new URL("./vormex.wasm", import.meta.url);

// vormex-threads beside this file: the module, its loader's URL and its
// threads' script's URL.
export const threadsFiles = () => ({
  wasm: new URL("./vormex-threads.wasm", import.meta.url),
  loader: new URL("./vormex-threads.mjs", import.meta.url).href,
  worker: new URL("./vormex-threads.worker.js", import.meta.url).href,
});

// A worker with the face { post, stop, hold }, reporting to onMessage and
// onFailure. hold(false) lets an idle worker not keep the process alive,
// which matters in Node only.
export function startWorker(url, onMessage, onFailure) {
  const worker =
    url === undefined
      ? new Worker(new URL("./worker.js", import.meta.url), { type: "module" })
      : new Worker(url, { type: "module" });
  worker.onmessage = (event) => onMessage(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    onFailure(new Error(`vormex: the worker failed: ${event.message || "it could not be started"}`));
  };
  worker.onmessageerror = () => onFailure(new Error("vormex: a message to the worker could not be read"));
  return {
    post: (message, transfer) => worker.postMessage(message, transfer),
    stop: () => worker.terminate(),
    hold: () => {},
  };
}

export const later = (work, ms) => {
  const timer = setTimeout(work, ms);
  return () => clearTimeout(timer);
};
