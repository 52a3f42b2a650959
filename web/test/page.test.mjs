// The page in Debian's Chromium, headless, served by python3 -m http.server
// on 127.0.0.1: crunch a file and compare the download with ppcrunch's, the
// chart on request, decrunch it back, a damaged file's error, Cancel on a
// long crunch, labels, a phone's width, and not one request after the page
// has loaded nor one refusal by its Content-Security-Policy.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { axeViolations, choose as chooseOn, download as downloadFrom, launch, screenshotDir, serve } from "./browser.mjs";
import { corpus, pageDir, ppcrunch, root, scratchFile } from "./support.mjs";

describe("the page in Chromium", () => {
  let server;
  let origin;
  let context;
  let page;
  let close;
  let loaded = false;
  const requests = [];
  const lateRequests = [];
  const blocked = [];

  before(async () => {
    ({ server, origin } = await serve(pageDir));
    ({ context, page, close } = await launch());
    // Anything not for the page's own server is stopped and remembered.
    await context.route("**/*", (route) => {
      const url = route.request().url();
      if (url.startsWith(`${origin}/`)) return route.continue();
      blocked.push(url);
      return route.abort();
    });
    context.on("request", (request) => {
      requests.push(request.url());
      if (loaded) lateRequests.push(request.url());
    });
    // What the page's Content-Security-Policy refused, for the last test.
    await page.addInitScript(() => {
      window.refused = [];
      document.addEventListener("securitypolicyviolation", (event) => window.refused.push(event.violatedDirective));
    });
    await page.goto(`${origin}/index.html`, { waitUntil: "load" });
    await page.waitForSelector("body[data-ready=true]");
    loaded = true;
  });

  after(async () => {
    await close?.();
    server?.kill();
  });

  const choose = (files) => chooseOn(page, files);
  const download = (card) => downloadFrom(page, card.locator(".download"));
  // The card's status once it matches `pattern` (actions that read the file
  // say their outcome a moment after the click).
  const said = async (card, pattern) => {
    await card.locator(".status", { hasText: pattern }).waitFor({ timeout: 10_000 });
    return card.locator(".status").textContent();
  };

  const sourcePath = join(root, "decrunch/decruncher.cpp");
  const source = new Uint8Array(readFileSync(sourcePath));
  let crunched;

  test("a file crunched at level 9 downloads as ppcrunch's image, with the chart of the five tables", async () => {
    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: join(screenshotDir, "web-page-first-view.png") });
    const [card] = await choose([sourcePath]);
    assert.equal(await card.locator(".name").textContent(), "decruncher.cpp");
    assert.equal(await card.locator(".crunched").textContent(), "no");
    await card.locator(".efficiency").selectOption({ label: "best (9 10 12 13)" });
    await card.locator(".level").selectOption("9");
    await card.locator(".crunch").click();
    await card.locator(".result:not([hidden])").waitFor();
    const file = await download(card);
    assert.equal(file.name, "decruncher.cpp.pp");
    assert.deepEqual(file.bytes, ppcrunch(sourcePath, "best", 9));
    crunched = file.bytes;
    // The download is offered, and the card free, before any other table
    // is crunched; the chart is made on request.
    assert.equal(await card.locator(".chart").isHidden(), true);
    assert.equal(await card.locator(".crunch").isDisabled(), false);
    await card.locator(".compare").click();
    await card.locator(".chart:not([hidden])").waitFor();

    assert.equal(await card.locator(".chart .bar").count(), 5);
    assert.equal(await card.locator(".chart li.used .bar-name").textContent(), "best");
    const label = await card.locator(".chart .bars").getAttribute("aria-label");
    assert.match(label, new RegExp(`best ${crunched.length.toLocaleString("en")} bytes \\(used\\)`));
    // Each bar's number is that table's ppcrunch image at level 9.
    for (const name of ["fast", "mediocre", "good", "very-good"]) {
      const size = ppcrunch(sourcePath, name, 9).length;
      assert.match(label, new RegExp(`${name} ${size.toLocaleString("en")} bytes`));
    }
  });

  test("the table chosen for each file downloads as ppcrunch -e auto's image, a sixth bar marked", async () => {
    const [card] = await choose([sourcePath]);
    await card.locator(".efficiency").selectOption({ label: "smallest for each file" });
    await card.locator(".level").selectOption("9");
    await card.locator(".crunch").click();
    await card.locator(".result:not([hidden])").waitFor();
    const file = await download(card);
    assert.deepEqual(file.bytes, ppcrunch(sourcePath, "auto", 9));
    await card.locator(".compare").click();
    await card.locator(".chart:not([hidden])").waitFor();
    const widths = [...file.bytes.slice(4, 8)].join(" ");
    assert.equal(await card.locator(".chart .bar").count(), 6);
    assert.equal(await card.locator(".chart li.used .bar-name").textContent(), `smallest (${widths})`);
    assert.match(await card.locator(".status").textContent(), new RegExp(`the table chosen for this file \\(${widths}\\)`));
  });

  test("the download chosen again is listed as crunched and decrunches back, by keyboard", async () => {
    const [card] = await choose([{ name: "decruncher.cpp.pp", mimeType: "application/octet-stream", buffer: Buffer.from(crunched) }]);
    assert.equal(await card.locator(".crunched").textContent(), "yes");
    assert.equal(await card.locator(".decrunched").textContent(), `${source.length.toLocaleString("en")} bytes`);
    assert.equal(await card.locator(".table").textContent(), "best (9 10 12 13)");
    await card.locator(".test").focus();
    await page.keyboard.press("Enter");
    await said(card, /^Sound/);
    await card.locator(".decrunch").focus();
    await page.keyboard.press("Space");
    await card.locator(".result:not([hidden])").waitFor();
    const file = await download(card);
    assert.equal(file.name, "decruncher.cpp");
    assert.deepEqual(file.bytes, source);
  });

  test("damaged, cut-short, plain and too large files show their errors in words", async () => {
    const damaged = crunched.slice();
    damaged[damaged.length - 4] = 0x0f; // a decrunched size the stream cannot fill
    const [bad, short, plain, large] = await choose([
      { name: "damaged.pp", mimeType: "application/octet-stream", buffer: Buffer.from(damaged) },
      { name: "short.pp", mimeType: "application/octet-stream", buffer: Buffer.from(crunched.slice(0, 10)) },
      { name: "plain.txt", mimeType: "text/plain", buffer: Buffer.from("hello") },
      { name: "large.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(0x1000000) },
    ]);
    await bad.locator(".test").click();
    await said(bad, /^Damaged/);
    await bad.locator(".decrunch").click();
    await said(bad, /^Damaged/);
    assert.equal(await bad.locator(".result").isHidden(), true);
    assert.match(await short.locator(".status").textContent(), /^Damaged/);
    assert.equal(await short.locator(".crunched").textContent(), "yes, but damaged");
    assert.equal(await plain.locator(".crunched").textContent(), "no");
    await plain.locator(".test").click();
    await said(plain, /^Not a crunched file/);
    await large.locator(".crunch").click();
    await large.locator(".status.error").waitFor();
    assert.match(await large.locator(".status").textContent(), /^Too large for the format/);
    assert.equal(await large.locator(".result").isHidden(), true);
    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: join(screenshotDir, "web-page.png"), fullPage: true });
  });

  test("Cancel stops a long crunch, and the page answers while it runs", async () => {
    const long = corpus(12 << 20, 21);
    const [card] = await choose([{ name: "long.bin", mimeType: "application/octet-stream", buffer: Buffer.from(long) }]);
    await card.locator(".level").selectOption("9");
    await card.locator(".crunch").click();
    await card.locator(".work:not([hidden])").waitFor();
    // The progress bar moves: the page is drawn while the worker crunches.
    await page.waitForFunction((id) => document.querySelector(`#${id} .progress`).value > 0, await card.getAttribute("id"));
    assert.equal(await card.locator(".crunch").isDisabled(), true);
    await card.locator(".cancel").click();
    await card.locator(".work[hidden]").waitFor({ state: "attached" });
    assert.equal(await card.locator(".status").textContent(), "Cancelled.");
    assert.equal(await card.locator(".result").isHidden(), true);
    assert.equal(await card.locator(".crunch").isDisabled(), false);
    // A crunch after the cancelled one works.
    await card.locator(".level").selectOption("1");
    const [small] = await choose([{ name: "small.bin", mimeType: "application/octet-stream", buffer: Buffer.from(corpus(2000, 3)) }]);
    await small.locator(".level").selectOption("1");
    await small.locator(".crunch").click();
    await small.locator(".result:not([hidden])").waitFor();
    const file = await download(small);
    assert.deepEqual(file.bytes, ppcrunch(scratchFile(corpus(2000, 3)), "best", 1));
  });

  test("axe-core finds nothing to mend, with a chart, a note and errors shown", async () => {
    const [card] = await choose([{ name: "noted.txt", mimeType: "text/plain", buffer: Buffer.from("noted") }]);
    await card.locator(".efficiency").selectOption({ label: "smallest for each file" });
    assert.equal(await page.locator(".chart:not([hidden])").count() > 0, true);
    assert.deepEqual(await axeViolations(page), []);
  });

  test("every control has a label and a phone's width needs no sideways scrolling", async () => {
    const unlabelled = await page.evaluate(() =>
      [...document.querySelectorAll("input, select")].filter((c) => c.labels.length === 0).length,
    );
    assert.equal(unlabelled, 0);
    const nameless = await page.evaluate(() =>
      [...document.querySelectorAll("button")].filter((b) => b.textContent.trim() === "").length,
    );
    assert.equal(nameless, 0);
    await page.setViewportSize({ width: 360, height: 800 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${overflow} pixels too wide`);
    await page.screenshot({ path: join(screenshotDir, "web-page-phone.png") });
  });

  test("no request left the page after it loaded, none went elsewhere, and its policy refused nothing", async () => {
    const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content");
    assert.match(policy, /default-src 'none'/);
    assert.match(policy, /connect-src 'self'/);
    assert.deepEqual(await page.evaluate(() => window.refused), []);
    if (process.env.VORMEX_SHOW_REQUESTS) console.log(requests);
    assert.deepEqual(blocked, []);
    assert.deepEqual(lateRequests, []);
    assert.ok(requests.every((url) => url.startsWith(`${origin}/`)), requests.join(" "));
    assert.ok(requests.some((url) => url.endsWith("/vormex.wasm")));
  });
});
