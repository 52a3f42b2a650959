// How the page starts. Opened from a file, as a double-click opens it,
// vormex.html, the whole page in one file, starts, crunches as ppcrunch
// does, decrunches back, and asks for nothing beyond itself; the served
// index.html opened so says in words why it cannot start and what to open
// instead, and so does the served page without one of its files or under
// a server's policy that refuses WebAssembly, or blob: workers at the
// first crunch. VORMEX_SINGLE_PAGE names another page to hold to the
// single file's cases.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";

import { choose, download, launch, screenshotDir, serve } from "./browser.mjs";
import { corpus, pageDir, ppcrunch, root, scratchFile } from "./support.mjs";

const singlePage = process.env.VORMEX_SINGLE_PAGE ?? join(pageDir, "vormex.html");

describe("the single-file page opened from a file", () => {
  let context;
  let page;
  let close;
  const requests = [];

  before(async () => {
    ({ context, page, close } = await launch());
    context.on("request", (request) => requests.push(request.url()));
    await page.addInitScript(() => {
      window.refused = [];
      document.addEventListener("securitypolicyviolation", (event) => window.refused.push(event.violatedDirective));
    });
    await page.goto(pathToFileURL(singlePage).href, { waitUntil: "load" });
    await page.waitForSelector("body[data-ready=true]", { timeout: 10_000 });
  });

  after(async () => {
    await close?.();
  });

  const sourcePath = join(root, "decrunch/decruncher.cpp");
  const noisyPath = scratchFile(corpus(40_000, 7), "noisy.bin");
  for (const [path, table, level] of [
    [sourcePath, "best", 9],
    [noisyPath, "fast", 1],
    [noisyPath, "good", 5],
  ]) {
    test(`${path.split("/").pop()} crunched with ${table} at level ${level} is ppcrunch's image and decrunches back`, async () => {
      const [card] = await choose(page, [path]);
      const option = card.locator(".efficiency option", { hasText: new RegExp(`^${table} \\(`) });
      await card.locator(".efficiency").selectOption(await option.getAttribute("value"));
      await card.locator(".level").selectOption(String(level));
      await card.locator(".crunch").click();
      await card.locator(".result:not([hidden])").waitFor();
      const image = await download(page, card.locator(".download"));
      assert.deepEqual(image.bytes, ppcrunch(path, table, level));

      const [again] = await choose(page, [{ name: image.name, mimeType: "application/octet-stream", buffer: Buffer.from(image.bytes) }]);
      await again.locator(".decrunch").click();
      await again.locator(".result:not([hidden])").waitFor();
      const back = await download(page, again.locator(".download"));
      assert.deepEqual(back.bytes, new Uint8Array(readFileSync(path)));
    });
  }

  test("it asked for nothing beyond itself, and its policy admits no request", async () => {
    await page.screenshot({ path: join(screenshotDir, "web-page-single-file.png"), fullPage: true });
    const elsewhere = requests.filter((url) => url !== pathToFileURL(singlePage).href && !url.startsWith("blob:"));
    assert.deepEqual(elsewhere, []);
    const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content");
    assert.match(policy, /default-src 'none'/);
    assert.match(policy, /connect-src 'none'/);
    assert.deepEqual(await page.evaluate(() => window.refused), []);
  });
});

describe("the served page opened from a file", () => {
  test("says that the browser blocked it, and to open vormex.html or serve the folder", async () => {
    const { page, close } = await launch();
    try {
      await page.goto(pathToFileURL(join(pageDir, "index.html")).href, { waitUntil: "load" });
      const loading = page.locator("#loading", { hasText: /opened from a file/ });
      await loading.waitFor({ timeout: 10_000 });
      const text = await loading.textContent();
      assert.match(text, /open vormex\.html/);
      assert.match(text, /serve this folder/);
    } finally {
      await close();
    }
  });
});

describe("the served page that cannot start", () => {
  // Each case changes what the server answers for one file.
  for (const { what, file, answer, said } of [
    { what: "without vormex.wasm", file: "vormex.wasm", answer: { status: 404 }, said: /one of the page's files is missing.*vormex\.wasm.*open vormex\.html/ },
    { what: "without worker.js", file: "worker.js", answer: { status: 404 }, said: /one of the page's files is missing.*worker\.js/ },
    {
      what: "under a policy without 'wasm-unsafe-eval'",
      file: "index.html",
      answer: { edit: (html) => html.replace(" 'wasm-unsafe-eval'", "") },
      said: /refused to run the decruncher's WebAssembly.*must allow 'wasm-unsafe-eval'/,
    },
  ]) {
    test(`${what} says why in words`, async () => {
      const { server, origin } = await serve(pageDir);
      const { context, page, close } = await launch();
      try {
        await context.route(`${origin}/${file}`, async (route) => {
          if (answer.status) return route.fulfill({ status: answer.status, body: "" });
          const response = await route.fetch();
          return route.fulfill({ response, body: answer.edit(await response.text()) });
        });
        await page.goto(`${origin}/index.html`, { waitUntil: "load" });
        await page.locator("body[data-failed=true]").waitFor({ timeout: 10_000 });
        assert.match(await page.locator("#loading").textContent(), said);
      } finally {
        await close();
        server.kill();
      }
    });
  }
});

describe("the served page under a server's policy without blob: workers", () => {
  test("says at the first crunch what the policy must allow", async () => {
    const { server, origin } = await serve(pageDir);
    const { context, page, close } = await launch();
    try {
      await context.route(`${origin}/index.html`, async (route) => {
        const response = await route.fetch();
        const body = (await response.text()).replace("worker-src 'self' blob:", "worker-src 'self'");
        return route.fulfill({ response, body });
      });
      await page.goto(`${origin}/index.html`, { waitUntil: "load" });
      await page.waitForSelector("body[data-ready=true]");
      const [card] = await choose(page, [{ name: "refused.txt", mimeType: "text/plain", buffer: Buffer.from("refused") }]);
      await card.locator(".crunch").click();
      await card.locator(".status", { hasText: /worker/ }).waitFor({ timeout: 10_000 });
      assert.match(await card.locator(".status").textContent(), /must allow workers from blob: \(worker-src blob:\)/);
    } finally {
      await close();
      server.kill();
    }
  });
});
