// What the page tests share: Debian's Chromium, headless, through
// playwright-core, and python3 -m http.server on 127.0.0.1 to serve the page.
import { spawn } from "node:child_process";
import { accessSync, constants, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

// Nothing here needs the native build, so the benchmark takes it too.
const root = fileURLToPath(new URL("../../", import.meta.url));
const axeSource = readFileSync(join(root, "web/node_modules/axe-core/axe.min.js"), "utf8");

export const screenshotDir = join(root, "build/web/screenshots");

function findOnPath(name) {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    try {
      accessSync(join(dir, name), constants.X_OK);
      return join(dir, name);
    } catch {}
  }
  throw new Error(`${name} is not on PATH`);
}

// python3 -m http.server on a free port of 127.0.0.1; resolves to its address.
export function serve(directory) {
  const server = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", directory], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  return new Promise((resolve, reject) => {
    let seen = "";
    server.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = /port (\d+)/.exec(seen);
      if (match) resolve({ server, origin: `http://127.0.0.1:${match[1]}` });
    });
    server.on("exit", (status) => reject(new Error(`http.server ended (${status}): ${seen}`)));
  });
}

// A browser with a profile of its own (its folder is `profile`); close()
// ends it and removes the profile. `options` go to the context (viewport, colorScheme, ...).
export async function launch(options = {}) {
  const profile = mkdtempSync(join(tmpdir(), "vormex-chromium-"));
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findOnPath("chromium"),
    headless: true,
    args,
    acceptDownloads: true,
    viewport: { width: 900, height: 1100 },
    ...options,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, close, profile };
}

// Adds files through the page's file input and returns the new cards'
// locators, once their facts are read.
export async function choose(page, files, selector = "#files") {
  const before = await page.locator(".card").count();
  await page.setInputFiles(selector, files);
  await page.waitForFunction((n) => document.querySelectorAll(".card").length >= n, before + files.length);
  await page.waitForFunction(() => [...document.querySelectorAll(".card:not(.failed)")].every((c) => c.dataset.facts === "read"));
  return files.map((_, i) => page.locator(".card").nth(before + i));
}

// Clicks the card's download link and returns the file's name and bytes.
export async function download(page, link) {
  const [file] = await Promise.all([page.waitForEvent("download"), link.click()]);
  return { name: file.suggestedFilename(), bytes: new Uint8Array(readFileSync(await file.path())) };
}

// axe-core's violations on the page as it stands, as "rule: element"
// lines. The script is evaluated through the DevTools protocol, which the
// page's Content-Security-Policy does not govern.
export async function axeViolations(page) {
  return page.evaluate(
    `${axeSource}; axe.run(document).then((r) => r.violations.flatMap((v) => v.nodes.map((n) => v.id + ": " + n.target.join(" "))))`,
  );
}
