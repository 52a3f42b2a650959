// The package's worker: runs crunch, decrunch and test over the compiled
// module that its first message brings, one job at a time, and answers
// each with the job's id and whether the job left its memory grown. The
// same file serves browsers (a module Worker) and Node (worker_threads),
// where the starter hands it the port as globalThis.vormexPort, so nothing
// here imports Node's modules.
//
// A crunch stops at the cruncher's next progress call once the job's
// shared flag (when the page may share memory) is set.
import { createCore } from "./core.js";

const port = globalThis.vormexPort ?? globalThis;
let core = null;

function run({ op, bytes, options, flag, progress, id }) {
  if (op === "decrunch") return core.decrunch(bytes);
  if (op === "test") return core.test(bytes);
  return core.crunch(bytes, {
    ...options,
    onProgress: (done) => {
      if (flag && Atomics.load(flag, 0) !== 0) return false;
      if (progress) port.postMessage({ id, progress: done });
      return true;
    },
  });
}

port.onmessage = (event) => {
  const job = event.data;
  if (job.module) {
    core = createCore(job.module);
    return;
  }
  try {
    const result = run(job);
    port.postMessage({ id: job.id, result, grown: core.grown() }, result instanceof Uint8Array ? [result.buffer] : []);
  } catch (error) {
    port.postMessage({ id: job.id, error: { code: error.code, message: error.message }, grown: core.grown() });
  }
};
