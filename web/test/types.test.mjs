// The package's TypeScript declarations: web/test/project type-checks under
// tsc --strict with both module resolutions that projects use (nodenext,
// whose CommonJS side reads vormex.d.cts, and bundler), importing the
// package by name; and the declarations name every export, each with its
// JSDoc, and nothing that is not exported.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";

import { linkProject, packageDir, root } from "./support.mjs";

const project = linkProject();
const tsc = join(root, "web/node_modules/.bin/tsc");

describe("tsc --strict --noEmit over a project that imports vormex", () => {
  for (const resolution of ["nodenext", "bundler"]) {
    test(`moduleResolution ${resolution}`, () => {
      const config = join(project, `tsconfig.${resolution}.json`);
      assert.match(readFileSync(config, "utf8"), new RegExp(`"moduleResolution": "${resolution}"`));
      try {
        execFileSync(tsc, ["-p", config], { cwd: project, encoding: "utf8" });
      } catch (error) {
        assert.fail(`tsc failed:\n${error.stdout}${error.stderr}`);
      }
    });
  }
});

describe("the declarations and the exports", () => {
  const declarations = readFileSync(join(packageDir, "vormex.d.ts"), "utf8");
  // Each run-time name, with whether a /** */ comment ends right before its
  // first declaration.
  const declared = new Map();
  for (const m of declarations.matchAll(/(\*\/\s*)?^export declare (?:function|const) (\w+)/gm)) {
    if (!declared.has(m[2])) declared.set(m[2], m[1] !== undefined);
  }

  test("every export is declared, and every declared name exported", async () => {
    const vx = await import(join(packageDir, "index.mjs"));
    assert.deepEqual([...declared.keys()].sort(), Object.keys(vx).sort());
  });
  test("every declared export has its JSDoc", () => {
    assert.deepEqual([...declared].filter(([, documented]) => !documented).map(([name]) => name), []);
  });
  test("the declared constants have the module's values", async () => {
    const vx = await import(join(packageDir, "index.mjs"));
    const block = /PPERR: Readonly<\{([\s\S]*?)\}>/.exec(declarations)?.[1] ?? "";
    const codes = Object.fromEntries([...block.matchAll(/^\s*(\w+): (\d+);/gm)].map((m) => [m[1], Number(m[2])]));
    assert.deepEqual(codes, { ...vx.PPERR });
    for (const name of ["LEVEL_MIN", "LEVEL_MAX", "MAX_DECRUNCHED_SIZE"]) {
      const declared = new RegExp(`export declare const ${name}: (\\d+);`).exec(declarations)?.[1];
      assert.equal(Number(declared), vx[name], name);
    }
  });
  test("the CommonJS declarations are the same", () => {
    assert.equal(readFileSync(join(packageDir, "vormex.d.cts"), "utf8"), declarations);
  });
});
