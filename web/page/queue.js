// The crunches wait here for memory and a processor. Each job is counted by
// the memory it may take, and what outlives a job (a result kept for
// download) is held in the same count until it is let go; a job starts, in
// the order asked for, when its cost fits in the budget beside the running
// ones and what is held (or nothing runs) and fewer than `slots` run. A
// job cancelled while it waits leaves at once, rejected with its signal's
// reason.

export function createQueue({ budget, slots }) {
  const waiting = [];
  let used = 0;
  let held = 0;
  let running = 0;
  let peak = 0;

  const count = (bytes) => {
    used += bytes;
    peak = Math.max(peak, used);
  };

  const pump = () => {
    while (waiting.length > 0 && running < slots && (running === 0 || used + waiting[0].cost <= budget)) {
      const job = waiting.shift();
      job.signal?.removeEventListener("abort", job.onAbort);
      count(job.cost);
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

  // Counts `bytes` as held until the function returned is called (once
  // counts; later calls do nothing). Taken inside a job's work, it is
  // counted before the job's cost is let go.
  function hold(bytes) {
    count(bytes);
    held += bytes;
    let kept = true;
    return () => {
      if (!kept) return;
      kept = false;
      used -= bytes;
      held -= bytes;
      pump();
    };
  }

  return { run, hold, state: () => ({ budget, slots, used, held, running, waiting: waiting.length, peak }) };
}
