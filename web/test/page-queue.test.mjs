// The page's queue of crunches (page/queue.js) in Node: the memory budget
// and the slots hold, jobs start in the order asked for, a job that is alone
// starts whatever its cost, and a job cancelled while it waits leaves.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { createQueue } from "../page/queue.js";

// Jobs that finish when told; `log` records starts and ends.
function harness(options) {
  const queue = createQueue(options);
  const log = [];
  const finishers = new Map();
  const add = (name, cost, extra) =>
    queue.run(
      cost,
      () =>
        new Promise((resolve) => {
          log.push(`start ${name}`);
          finishers.set(name, () => {
            log.push(`end ${name}`);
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
  return { queue, log, add, finish, settle };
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
});
