// The crunches wait here for memory and a processor. Each job is counted by
// the memory it may take; a job starts, in the order asked for, when its
// cost fits in the budget beside the running ones (or nothing runs) and
// fewer than `slots` run. A job cancelled while it waits leaves at once,
// rejected with its signal's reason.

export function createQueue({ budget, slots }) {
  const waiting = [];
  let used = 0;
  let running = 0;
  let peak = 0;

  const pump = () => {
    while (waiting.length > 0 && running < slots && (running === 0 || used + waiting[0].cost <= budget)) {
      const job = waiting.shift();
      job.signal?.removeEventListener("abort", job.onAbort);
      used += job.cost;
      peak = Math.max(peak, used);
      ++running;
      Promise.resolve()
        .then(job.work)
        .then(job.resolve, job.reject)
        .finally(() => {
          used -= job.cost;
          --running;
          pump();
        });
    }
    waiting.forEach((job, ahead) => job.onWait?.(ahead));
  };

  // Runs `work` (a function returning a promise) once its turn comes; its
  // result is the promise's. onWait(ahead) is told how many jobs are before
  // it while it waits.
  function run(cost, work, { signal, onWait } = {}) {
    return new Promise((resolve, reject) => {
      if (signal?.aborted) {
        reject(signal.reason);
        return;
      }
      const job = { cost, work, signal, onWait, resolve, reject };
      job.onAbort = () => {
        const at = waiting.indexOf(job);
        if (at < 0) return;
        waiting.splice(at, 1);
        reject(signal.reason);
        pump();
      };
      signal?.addEventListener("abort", job.onAbort);
      waiting.push(job);
      pump();
    });
  }

  return { run, state: () => ({ budget, slots, used, running, waiting: waiting.length, peak }) };
}
