// The served page in Chromium with what people drop on it: a folder with a
// broken link in it, a 1 GiB file, an already crunched file, an empty one;
// and what they do with the cards: Escape, Remove, "download all", in
// light and dark.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, symlinkSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { unzipSync } from "fflate";

import { axeViolations, choose, download, launch, screenshotDir, serve } from "./browser.mjs";
import { corpus, pageDir, ppcrunch, scratch, scratchFile } from "./support.mjs";

describe("the page with dropped folders, large files and many cards", () => {
  let server;
  let origin;
  let context;
  let page;
  let close;

  before(async () => {
    ({ server, origin } = await serve(pageDir));
    ({ context, page, close } = await launch());
    await page.goto(`${origin}/index.html`, { waitUntil: "load" });
    await page.waitForSelector("body[data-ready=true]");
  });

  after(async () => {
    await close?.();
    server?.kill();
  });

  const names = () => page.locator(".card .name").allTextContents();
  const clear = async () => {
    for (let n = await page.locator(".card").count(); n > 0; --n) await page.locator(".card .remove").first().click();
  };
  const said = async (card, pattern) => {
    await card.locator(".status", { hasText: pattern }).waitFor({ timeout: 10_000 });
    return card.locator(".status").textContent();
  };

  // A real drop, as the browser makes it from files of the system: through
  // the DevTools protocol, so that folders come as entries.
  async function dropPaths(paths) {
    const cdp = await context.newCDPSession(page);
    const data = { items: [], files: paths, dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await cdp.send("Input.dispatchDragEvent", { type, x: 200, y: 200, data });
    }
    await cdp.detach();
  }

  test("a dropped folder gives a card per file inside, and a broken file a card with the reason", async () => {
    const dropped = join(scratch, "dropped");
    mkdirSync(join(dropped, "folder/inner"), { recursive: true });
    writeFileSync(join(dropped, "folder/a.txt"), "hello\n");
    writeFileSync(join(dropped, "folder/inner/b.bin"), corpus(3000, 5));
    writeFileSync(join(dropped, "loose.txt"), "plain\n");
    symlinkSync(join(dropped, "nowhere"), join(dropped, "broken.bin"));
    await dropPaths([join(dropped, "folder"), join(dropped, "broken.bin"), join(dropped, "loose.txt")]);
    await page.waitForFunction(() => document.querySelectorAll(".card").length === 4, null, { timeout: 10_000 });
    assert.deepEqual(await names(), ["folder/a.txt", "folder/inner/b.bin", "broken.bin", "loose.txt"]);
    const broken = page.locator(".card").nth(2);
    assert.match(await said(broken, /could not be read/), /moved or removed/);
    const inner = page.locator(".card").nth(1);
    assert.equal(await inner.locator(".size").textContent(), "3,000 bytes");
    await inner.locator(".crunch").click();
    await inner.locator(".result:not([hidden])").waitFor();
    assert.deepEqual((await download(page, inner.locator(".download"))).bytes, ppcrunch(join(dropped, "folder/inner/b.bin"), "best", 9));
    await page.screenshot({ path: join(screenshotDir, "web-page-folder.png"), fullPage: true });

    // The same folder through "Choose a folder".
    await clear();
    await page.setInputFiles("#folder", join(dropped, "folder"));
    await page.waitForFunction(() => document.querySelectorAll(".card").length === 2, null, { timeout: 10_000 });
    assert.deepEqual(await names(), ["folder/a.txt", "folder/inner/b.bin"]);
    await clear();
  });

  test("a 1 GiB file is inspected from its ends, and refused for crunching from its size", async () => {
    const big = join(scratch, "big.bin");
    writeFileSync(big, "");
    truncateSync(big, 2 ** 30);
    const cdp = await context.newCDPSession(page);
    // The JavaScript heap and the array buffers' memory, which holds the
    // bytes of a file read whole.
    const used = async () => {
      const heap = await cdp.send("Runtime.getHeapUsage");
      return heap.usedSize + (heap.backingStorageSize ?? 0) + (heap.embedderHeapUsedSize ?? 0);
    };
    await cdp.send("HeapProfiler.collectGarbage");
    const start = await used();
    let peak = start;
    const sampling = setInterval(() => used().then((n) => (peak = Math.max(peak, n)), () => {}), 20);
    const [card] = await choose(page, [big]);
    await card.locator(".crunch").click();
    assert.match(await said(card, /^Too large/), /16,777,215 bytes/);
    clearInterval(sampling);
    peak = Math.max(peak, await used());
    await cdp.detach();
    rmSync(big);
    assert.equal(await card.locator(".size").textContent(), "1,073,741,824 bytes");
    assert.equal(await card.locator(".crunched").textContent(), "no");
    const grown = (peak - start) / 2 ** 20;
    assert.ok(grown < 32, `the page grew by ${grown.toFixed(1)} MiB`);
    await clear();
  });

  test("an already crunched file is refused as ppcrunch refuses it, and crunched again on request", async () => {
    const path = scratchFile(ppcrunch(scratchFile(corpus(5000, 9)), "best", 9), "twice.pp");
    const [card] = await choose(page, [path]);
    await card.locator(".crunch").click();
    assert.match(await said(card, /^Already crunched/), /already crunched; -f crunches it again/);
    assert.equal(await card.locator(".result").isHidden(), true);
    await card.locator(".crunch-again").click();
    await card.locator(".result:not([hidden])").waitFor();
    assert.deepEqual((await download(page, card.locator(".download"))).bytes, ppcrunch(path, "best", 9));
    await clear();
  });

  test("an empty file crunches as ppcrunch's image, its ratio shown as ---", async () => {
    const path = scratchFile(new Uint8Array(0), "empty.bin");
    const [card] = await choose(page, [path]);
    await card.locator(".crunch").click();
    assert.match(await said(card, /^Crunched/), /\(---\)/);
    assert.deepEqual((await download(page, card.locator(".download"))).bytes, ppcrunch(path, "best", 9));
    await clear();
  });

  // Escape with the focus in the card, and with the focus elsewhere, where
  // it stops the crunch started last.
  for (const where of ["in the card", "on the page"]) {
    test(`Escape with the focus ${where} cancels the running crunch`, async () => {
      const [card] = await choose(page, [{ name: "long.bin", mimeType: "application/octet-stream", buffer: Buffer.from(corpus(12 << 20, 21)) }]);
      await card.locator(".crunch").click();
      await page.waitForFunction((id) => document.querySelector(`#${id} .progress`).value > 0, await card.getAttribute("id"));
      if (where === "on the page") await page.locator("h1").click();
      await page.keyboard.press("Escape");
      assert.equal(await said(card, /^Cancelled/), "Cancelled.");
      assert.equal(await card.locator(".result").isHidden(), true);
      await clear();
    });
  }

  test("download all gives one zip of the results, without those of removed cards", async () => {
    const paths = [1, 2, 3].map((seed) => scratchFile(corpus(4000 + seed, seed), `piece-${seed}.bin`));
    const cards = await choose(page, paths);
    for (const card of cards) {
      await card.locator(".level").selectOption("1");
      await card.locator(".crunch").click();
    }
    for (const card of cards) await card.locator(".result:not([hidden])").waitFor();
    await cards[1].locator(".remove").click();
    assert.deepEqual(await names(), ["piece-1.bin", "piece-3.bin"]);
    assert.equal(await page.evaluate(() => document.activeElement.className), "remove");
    const zip = await download(page, page.locator("#download-all"));
    assert.equal(zip.name, "vormex-results.zip");
    const entries = unzipSync(zip.bytes);
    assert.deepEqual(Object.keys(entries).sort(), ["piece-1.bin.pp", "piece-3.bin.pp"]);
    assert.deepEqual(entries["piece-1.bin.pp"], ppcrunch(paths[0], "best", 1));
    assert.deepEqual(entries["piece-3.bin.pp"], ppcrunch(paths[2], "best", 1));
    await clear();
    assert.equal(await page.locator("#download-all").isHidden(), true);
  });

  test("each select's label names its file, and the note on the table chosen for each file shows with it", async () => {
    const [card] = await choose(page, [{ name: "named.txt", mimeType: "text/plain", buffer: Buffer.from("x") }]);
    // The labels' words, without the options inside them.
    const labels = await card.locator("select").evaluateAll((selects) =>
      selects.map((select) => {
        const label = select.labels[0].cloneNode(true);
        label.querySelector("select").remove();
        return label.textContent.trim();
      }),
    );
    assert.deepEqual(labels, ["Table for named.txt", "Level for named.txt"]);
    assert.equal(await card.locator(".table-note").isHidden(), true);
    await card.locator(".efficiency").selectOption({ label: "smallest for each file" });
    assert.match(await card.locator(".table-note").textContent(), /five tables.*may not read/);
    await clear();
  });
});

describe("the page in dark mode", () => {
  test("has a dark background and light text, and axe-core finds nothing to mend", async () => {
    const { server, origin } = await serve(pageDir);
    const { page, close } = await launch({ colorScheme: "dark" });
    try {
      await page.goto(`${origin}/index.html`, { waitUntil: "load" });
      await page.waitForSelector("body[data-ready=true]");
      await choose(page, [{ name: "dark.txt", mimeType: "text/plain", buffer: Buffer.from("dark") }]);
      // Relative luminance of a computed rgb() colour, 0 black to 1 white.
      const luminance = (selector, property) =>
        page.locator(selector).first().evaluate((element, name) => {
          const [r, g, b] = getComputedStyle(element)[name].match(/\d+/g).map(Number);
          return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
        }, property);
      assert.ok((await luminance("html", "backgroundColor")) < 0.2);
      assert.ok((await luminance(".card", "backgroundColor")) < 0.2);
      assert.ok((await luminance(".card .name", "color")) > 0.7);
      assert.deepEqual(await axeViolations(page), []);
      await page.screenshot({ path: join(screenshotDir, "web-page-dark.png"), fullPage: true });
    } finally {
      await close();
      server.kill();
    }
  });
});
