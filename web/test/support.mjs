// What the package and page tests share: where the tree's files are, the
// native programs to compare with, the corpus generator (corpus.mjs) and a
// file server.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";

export { corpus } from "./corpus.mjs";

export const root = fileURLToPath(new URL("../../", import.meta.url));
// The packed files, as npm pack took them, and the page as make laid it out.
export const packageDir = process.env.VORMEX_PACKAGE_DIR ?? join(root, "build/web/package");
export const pageDir = process.env.VORMEX_PAGE_DIR ?? join(root, "dist/web");
const nativeDir = process.env.VORMEX_NATIVE_DIR ?? join(root, "build/native");
export const ppcrunchPath = join(nativeDir, "ppcrunch/ppcrunch");
export const ppunpackPath = join(nativeDir, "ppunpack/ppunpack");

for (const program of [ppcrunchPath, ppunpackPath]) {
  if (!existsSync(program)) {
    throw new Error(`${program} is missing: build the native tree first (cmake --build --preset native)`);
  }
}

// web/test/project, a user's project that imports the package by name:
// its node_modules/vormex is made a link to the packed files, replaced at
// once so that test files running side by side never see it missing.
export const projectDir = join(root, "web/test/project");
export function linkProject() {
  const modules = join(projectDir, "node_modules");
  mkdirSync(modules, { recursive: true });
  const temporary = join(modules, `.vormex-${process.pid}`);
  symlinkSync(packageDir, temporary);
  renameSync(temporary, join(modules, "vormex"));
  return projectDir;
}

export const scratch = mkdtempSync(join(tmpdir(), "vormex-web-"));
let scratchCount = 0;

export function scratchFile(bytes, name = `input-${++scratchCount}`) {
  const path = join(scratch, name);
  writeFileSync(path, bytes);
  return path;
}

export const run = (program, args) => new Uint8Array(execFileSync(program, args, { maxBuffer: 64 << 20 }));

// ppcrunch's image of the file at `path` with the named table and level.
export const ppcrunch = (path, table, level) => run(ppcrunchPath, ["-c", "-f", "-e", table, `-${level}`, path]);
// ppunpack's output for the crunched file at `path`.
export const ppunpack = (path) => run(ppunpackPath, ["-c", path]);

const contentTypes = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm" };

// A server on a free port of 127.0.0.1 of the files in `directory` and of
// `files` (name to bytes or text) beside them; with `isolated`, every
// answer carries the two headers that make a page cross-origin isolated,
// which a page needs for SharedArrayBuffer and so for threads. Resolves to
// { origin, close() }.
export async function serveFiles(directory, { files = {}, isolated = false } = {}) {
  const isolation = isolated ? { "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" } : {};
  const server = createServer((request, response) => {
    const name = new URL(request.url, "http://x").pathname.slice(1) || "index.html";
    let body;
    try {
      body = Object.hasOwn(files, name) ? files[name] : readFileSync(join(directory, name));
    } catch {
      response.writeHead(404, isolation).end();
      return;
    }
    const type = contentTypes[extname(name)] ?? "application/octet-stream";
    response.writeHead(200, { "content-type": type, ...isolation });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}
