// Lays out the page in OUT (dist/web/), where web/build.sh has put the
// package's browser bundle as vormex.js, its worker.js and vormex.wasm: as
// served, index.html with boot.js, style.css and app.js bundled with the
// page's modules and the zip writer; and vormex.html, the whole page in one
// file that works when opened from a file: the script bundled with
// vormex.js and inlined, the worker and the module inlined as base64, and a
// Content-Security-Policy that admits exactly those inline scripts and the
// style by their hashes, and no request at all.
//   node web/page/build.mjs OUT
import { createHash } from "node:crypto";
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { build } from "esbuild";

const [out] = process.argv.slice(2);
const page = dirname(fileURLToPath(import.meta.url));

const bundle = async (options) => {
  const result = await build({
    entryPoints: [join(page, "app.js")],
    bundle: true,
    format: "esm",
    target: "es2022",
    minify: false,
    write: false,
    logLevel: "warning",
    // Only reached in Node.
    external: ["node:*"],
    ...options,
  });
  return result.outputFiles[0].text;
};

// The page imports the package as "./vormex.js", the file beside it in OUT.
const vormexAt = (resolved) => ({
  name: "vormex",
  setup(b) {
    b.onResolve({ filter: /^\.\/vormex\.js$/ }, () => resolved);
  },
});

// The served page: ./vormex.js stays the package's file.
const served = await bundle({ plugins: [vormexAt({ path: "./vormex.js", external: true })] });
writeFileSync(join(out, "app.js"), served);
for (const name of ["index.html", "boot.js", "style.css"]) copyFileSync(join(page, name), join(out, name));

// The single file.
const script = await bundle({
  inject: [join(page, "classic-worker.js")],
  plugins: [vormexAt({ path: join(out, "vormex.js") })],
});
const worker = readFileSync(join(out, "worker.js"), "utf8");
if (/^\s*(import|export)\b/m.test(worker)) throw new Error("worker.js is a module; the single file starts it as a classic worker");
const boot = readFileSync(join(page, "boot.js"), "utf8");
const style = readFileSync(join(page, "style.css"), "utf8");
const hash = (text) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
if (/<\/script/i.test(script) || /<\/script/i.test(boot)) throw new Error("a script holds </script");
const policy = [
  "default-src 'none'",
  `script-src ${hash(boot)} ${hash(script)} 'wasm-unsafe-eval'`,
  "worker-src blob:",
  "connect-src 'none'",
  `style-src ${hash(style)}`,
  "img-src data:",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

let html = readFileSync(join(page, "index.html"), "utf8");
const replace = (pattern, text) => {
  if (!pattern.test(html)) throw new Error(`index.html has no ${pattern}`);
  html = html.replace(pattern, () => text);
};
replace(/<html lang="en">/, '<html lang="en" data-build="single">');
replace(/(?<=<meta http-equiv="Content-Security-Policy" content=")[^"]*(?=">)/, policy);
replace(/<link rel="stylesheet" href="style.css">/, `<style>${style}</style>`);
replace(/<script src="boot.js"><\/script>/, `<script>${boot}</script>`);
replace(
  /<script type="module" src="app.js"><\/script>/,
  [
    `<script type="application/octet-stream" id="vormex-worker">${Buffer.from(worker).toString("base64")}</script>`,
    `<script type="application/octet-stream" id="vormex-wasm">${readFileSync(join(out, "vormex.wasm")).toString("base64")}</script>`,
    `<script type="module">${script}</script>`,
  ].join("\n"),
);
writeFileSync(join(out, "vormex.html"), html);
