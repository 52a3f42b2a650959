// The page's memory against the budget it states: the served page in
// headless Chromium (web/test/browser.mjs), COUNT generated files of the
// largest size the format takes set on its file input, every card's Crunch
// pressed at once at level 9, and the resident size of the browser's whole
// process tree (every process under the one started with the run's
// profile, summed from /proc) sampled every SAMPLE_MS until the last crunch
// has ended. What the crunches add is the peak less the tree's size with
// the cards shown and nothing crunched yet; it meets the budget when it is
// no larger. bench.mjs runs it after its timings.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { choose, launch, serve } from "./test/browser.mjs";
import { corpus } from "./test/corpus.mjs";

const SAMPLE_MS = 100;
const PAGE_SIZE = 4096;

// Every process's parent, from /proc/PID/stat (its name, in parentheses,
// may hold spaces).
function parents() {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {} // ended meanwhile
  }
  return parent;
}

// The process started with `profile` in its command line whose parent was
// not: the browser itself.
function browserRoot(profile) {
  const parent = parents();
  const holds = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(profile);
    } catch {
      return false;
    }
  };
  const root = [...parent.keys()].find((pid) => holds(pid) && !holds(parent.get(pid)));
  if (root === undefined) throw new Error(`no process runs with ${profile}`);
  return root;
}

// The resident bytes of `root` and every process under it.
function treeResident(root) {
  const children = new Map();
  for (const [pid, ppid] of parents()) children.set(ppid, [...(children.get(ppid) ?? []), pid]);
  let bytes = 0;
  for (const pending = [root]; pending.length > 0; ) {
    const pid = pending.pop();
    try {
      bytes += Number(readFileSync(`/proc/${pid}/statm`, "utf8").split(" ")[1]) * PAGE_SIZE;
    } catch {}
    pending.push(...(children.get(pid) ?? []));
  }
  return bytes;
}

// Resolves to { budget, count, size, level, before, peak, after, seconds }:
// the page's stated budget, the tree's bytes before the crunches, at their
// peak and once they have all ended, and how long they took.
export async function measurePage({ pageDir, dataDir, count = 20, size, level = 9 }) {
  mkdirSync(dataDir, { recursive: true });
  const paths = Array.from({ length: count }, (_, i) => {
    const path = join(dataDir, `page-${i + 1}.bin`);
    const bytes = corpus(size, 101 + i);
    // One that began with PP20 would be refused as crunched already.
    bytes[0] = 0x0a;
    writeFileSync(path, bytes);
    return path;
  });
  const { server, origin } = await serve(pageDir);
  const browser = await launch();
  try {
    const { page, profile } = browser;
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => document.body.dataset.ready === "true");
    const budget = Number(await page.locator("#limits").getAttribute("data-budget"));
    if (!(budget > 0)) throw new Error("the page states no budget (#limits data-budget)");
    const cards = await choose(page, paths);
    const root = browserRoot(profile);
    const before = treeResident(root);
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, treeResident(root))), SAMPLE_MS);
    const start = performance.now();
    try {
      for (const card of cards) {
        await card.locator(".level").selectOption(String(level));
        await card.locator(".crunch").click();
      }
      await page.waitForFunction(
        (n) => [...document.querySelectorAll(".card .status")].filter((s) => /^Crunched to /.test(s.textContent)).length === n,
        count,
        { timeout: 15 * 60_000, polling: 500 },
      );
    } finally {
      clearInterval(sampler);
    }
    const seconds = (performance.now() - start) / 1000;
    peak = Math.max(peak, treeResident(root));
    const failed = await page.locator(".card .status.error").allTextContents();
    if (failed.length > 0) throw new Error(`crunches failed: ${failed.join("; ")}`);
    return { budget, count, size, level, before, peak, after: treeResident(root), seconds };
  } finally {
    await browser.close();
    server.kill();
  }
}
