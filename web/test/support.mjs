// What the package and page tests share: where the tree's files are, the
// native programs to compare with, and the corpus generator (corpus.mjs).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, renameSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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
