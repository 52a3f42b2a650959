// The package in the builds that its users make of it, each importing it
// by name from web/test/project: an esbuild bundle, minified, for browsers
// (run in Chromium under a policy that allows workers of the page's own
// origin only) and for Node, and a CommonJS require. Each crunches a file
// as ppcrunch does, byte for byte, and decrunches it back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { build } from "esbuild";
import { chromium } from "playwright-core";

import { corpus, linkProject, packageDir, ppcrunch, root, scratch, scratchFile } from "./support.mjs";

const project = linkProject();
const source = corpus(40000, 17);
const sourcePath = scratchFile(source, "bundled-source");
const expected = ppcrunch(sourcePath, "good", 5);

// An esbuild bundle of `entry` in its own folder, with the files that the
// package finds beside its script, as esbuild's users copy them.
async function bundle(entry, platform, name) {
  const outdir = join(scratch, name);
  mkdirSync(outdir, { recursive: true });
  await build({
    entryPoints: [join(project, entry)],
    bundle: true,
    minify: true,
    platform,
    format: "esm",
    target: "es2022",
    outfile: join(outdir, "bundle.mjs"),
    logLevel: "silent",
  });
  for (const file of ["worker.js", "vormex.wasm"]) copyFileSync(join(packageDir, file), join(outdir, file));
  return outdir;
}

describe("a minified bundle for Node", () => {
  test("crunches as ppcrunch does and decrunches back", async () => {
    const outdir = await bundle("node.js", "node", "node-bundle");
    const imagePath = join(outdir, "image.pp");
    const said = JSON.parse(execFileSync("node", [join(outdir, "bundle.mjs"), sourcePath, imagePath], { encoding: "utf8" }));
    assert.deepEqual(said, { same: true, table: "good", verdict: 0 });
    assert.deepEqual(new Uint8Array(readFileSync(imagePath)), expected);
  });
});

describe("CommonJS", () => {
  test("require(\"vormex\") crunches as ppcrunch does and decrunches back", () => {
    const imagePath = join(scratch, "required.pp");
    const said = JSON.parse(execFileSync("node", [join(project, "require.cjs"), sourcePath, imagePath], { encoding: "utf8" }));
    assert.deepEqual(said, { same: true, table: "good" });
    assert.deepEqual(new Uint8Array(readFileSync(imagePath)), expected);
  });
});

describe("a minified bundle for browsers, in Chromium", () => {
  const types = { ".html": "text/html", ".mjs": "text/javascript", ".js": "text/javascript", ".wasm": "application/wasm" };
  const policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'";
  let server;
  let context;
  let outdir;
  const violations = [];

  before(async () => {
    outdir = await bundle("browser.js", "browser", "browser-bundle");
    copyFileSync(sourcePath, join(outdir, "source.bin"));
    server = createServer((request, response) => {
      const name = new URL(request.url, "http://x").pathname.slice(1) || "index.html";
      if (name === "index.html") {
        response.writeHead(200, { "content-type": types[".html"], "content-security-policy": policy });
        response.end('<!doctype html><meta charset="utf-8"><script type="module" src="bundle.mjs"></script>');
        return;
      }
      try {
        const body = readFileSync(join(outdir, name));
        response.writeHead(200, { "content-type": types[name.slice(name.lastIndexOf("."))] ?? "application/octet-stream" });
        response.end(body);
      } catch {
        response.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const args = ["--headless", "--disable-gpu", "--no-first-run"];
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    context = await chromium.launchPersistentContext(join(scratch, "chromium-profile"), {
      executablePath: execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim(),
      headless: true,
      args,
    });
  });

  after(async () => {
    await context?.close();
    server?.close();
  });

  test("the bundle has no Node module in it", () => {
    const text = readFileSync(join(outdir, "bundle.mjs"), "utf8");
    assert.doesNotMatch(text, /node:|worker_threads|fs\/promises/);
  });

  test("crunches as ppcrunch does and decrunches back, its worker allowed by worker-src 'self'", async () => {
    const page = await context.newPage();
    page.on("console", (message) => {
      if (/Content Security Policy/.test(message.text())) violations.push(message.text());
    });
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await page.waitForFunction(() => window.result !== undefined, null, { timeout: 60000 });
    const { image, ...rest } = await page.evaluate(() => window.result);
    assert.deepEqual(rest, { same: true, table: "good", verdict: 0 });
    assert.deepEqual(new Uint8Array(image), expected);
    assert.deepEqual(violations, []);
  });
});

// What npm packed: every file that the manifest's exports, main, browser,
// types and bin name is in the tarball, and nothing of Node's reaches the browser
// condition's file.
describe("the packed tarball", () => {
  const tarball = readdirSync(join(root, "dist")).find((f) => /^vormex-.*\.tgz$/.test(f));
  const listed = execFileSync("tar", ["tzf", join(root, "dist", tarball)], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean)
    .map((f) => f.replace(/^package\//, "./"));
  const manifest = JSON.parse(readFileSync(join(packageDir, "package.json"), "utf8"));
  // The file names in an exports value, through its conditions.
  const targets = (value) => (typeof value === "string" ? [value] : Object.values(value).flatMap(targets));
  test("holds every file that the manifest names", () => {
    const named = [...targets(manifest.exports), manifest.main, manifest.browser, manifest.types, ...Object.values(manifest.bin)];
    assert.deepEqual(named.filter((f) => !listed.includes(f)), []);
  });
  test("the browser condition's file imports nothing of Node's", () => {
    const browser = manifest.exports["."].browser;
    assert.doesNotMatch(readFileSync(join(packageDir, browser), "utf8"), /from\s*["']node:|import\(\s*["']node:/);
  });
});
