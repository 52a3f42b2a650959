// The page's queue of crunches (page/queue.js) in Node: the memory budget
// and the slots hold, jobs start in the order asked for, a job that is alone
// starts whatever its cost, a job cancelled while it waits leaves, and what
// is held (the results kept) counts in the budget until it is let go.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { createQueue } from "../page/queue.js";

// Jobs that finish when told; `log` records starts and ends. A job given
// `keep` holds that many bytes as its work ends, as a card keeps its result.
function harness(options) {
  const queue = createQueue(options);
  const log = [];
  const finishers = new Map();
  const kept = new Map();
  const add = (name, cost, { keep, ...extra } = {}) =>
    queue.run(
      cost,
      () =>
        new Promise((resolve) => {
          log.push(`start ${name}`);
          finishers.set(name, () => {
            log.push(`end ${name}`);
            if (keep !== undefined) kept.set(name, queue.hold(keep));
            resolve(name);
          });
        }),
      extra,
    );
  const finish = async (name) => {
    finishers.get(name)();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { queue, log, add, finish, settle, kept };
}

describe("the crunches' queue", () => {
  for (const { title, budget, slots, costs, first } of [
    { title: "the budget", budget: 100, slots: 8, costs: [40, 40, 40, 10], first: ["a", "b"] },
    { title: "the slots", budget: 1000, slots: 2, costs: [1, 1, 1, 1], first: ["a", "b"] },
    { title: "a job larger than the budget, alone", budget: 10, slots: 4, costs: [50, 5], first: ["a"] },
  ]) {
    test(`holds ${title}, in the order asked for`, async () => {
      const { queue, log, add, finish, settle } = harness({ budget, slots });
      const names = costs.map((_, i) => String.fromCharCode(97 + i));
      const done = names.map((name, i) => add(name, costs[i]));
      await settle();
      assert.deepEqual(log, first.map((name) => `start ${name}`));
      assert.ok(queue.state().used <= Math.max(budget, costs[0]));
      for (const name of names) {
        await finish(name);
        assert.ok(queue.state().running <= slots);
      }
      assert.deepEqual(await Promise.all(done), names);
      const starts = log.filter((line) => line.startsWith("start")).map((line) => line.slice(6));
      assert.deepEqual(starts, names);
      const { used, running, waiting, peak } = queue.state();
      assert.deepEqual({ used, running, waiting }, { used: 0, running: 0, waiting: 0 });
      assert.ok(peak <= Math.max(budget, costs[0]), `peak ${peak}`);
    });
  }

  test("a job cancelled while it waits leaves at once, and the next takes its turn", async () => {
    const { queue, log, add, finish, settle } = harness({ budget: 10, slots: 1 });
    const controller = new AbortController();
    const waits = [];
    const a = add("a", 5);
    const b = add("b", 5, { signal: controller.signal, onWait: (ahead) => waits.push(ahead) });
    const c = add("c", 5);
    await settle();
    controller.abort();
    await assert.rejects(b, (error) => error.name === "AbortError");
    assert.equal(queue.state().waiting, 1);
    await finish("a");
    await finish("c");
    assert.deepEqual(await Promise.all([a, c]), ["a", "c"]);
    assert.deepEqual(log, ["start a", "end a", "start c", "end c"]);
    assert.deepEqual(waits.slice(0, 1), [0]);
    await assert.rejects(queue.run(1, () => 1, { signal: controller.signal }), (error) => error.name === "AbortError");
  });

  const held = [
    {
      title: "a result held beside a running job keeps the next waiting until it is let go",
      budget: 100,
      steps: (h) => [h.queue.hold(50), h.add("a", 40), h.add("b", 40)],
      act: (h, [release]) => release(),
      before: ["start a"],
      after: ["start a", "start b"],
    },
    {
      title: "results that fill the budget leave one job at a time",
      budget: 100,
      steps: (h) => [h.queue.hold(150), h.add("a", 10), h.add("b", 10)],
      act: (h) => h.finish("a"),
      before: ["start a"],
      after: ["start a", "end a", "start b"],
    },
    {
      title: "a result kept as its job ends is counted before the job's cost is let go",
      budget: 100,
      steps: (h) => [h.add("a", 50, { keep: 50 }), h.add("b", 50), h.add("c", 50)],
      act: async (h) => {
        await h.finish("a");
        assert.deepEqual(h.log, ["start a", "start b", "end a"], "c waits for the memory that a's result holds");
        await h.finish("b");
      },
      before: ["start a", "start b"],
      after: ["start a", "start b", "end a", "end b", "start c"],
    },
  ];
  for (const { title, budget, steps, act, before, after } of held) {
    test(title, async () => {
      const h = harness({ budget, slots: 8 });
      const made = steps(h);
      await h.settle();
      assert.deepEqual(h.log, before);
      await act(h, made);
      await h.settle();
      assert.deepEqual(h.log, after);
    });
  }

  test("a hold let go twice counts once", () => {
    const { queue } = harness({ budget: 100, slots: 1 });
    const release = queue.hold(30);
    assert.deepEqual([queue.state().used, queue.state().held], [30, 30]);
    release();
    release();
    assert.deepEqual([queue.state().used, queue.state().held, queue.state().peak], [0, 0, 30]);
  });
});
