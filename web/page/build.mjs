// Lays out the page in OUT (dist/web/): as served, index.html with boot.js,
// style.css and app.js bundled with the page's modules and the zip writer
// (web/vormex.js and vormex.wasm stay files of their own beside it); and
// vormex.html, the whole page in one file that works when opened from a
// file: the script bundled with web/vormex.js and inlined, the module
// inlined as base64, and a Content-Security-Policy that admits exactly
// those inline scripts and style by their hashes and no request at all.
//   node web/page/build.mjs WASM OUT
import { createHash } from "node:crypto";
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { build } from "esbuild";

const [wasmPath, out] = process.argv.slice(2);
const page = dirname(fileURLToPath(import.meta.url));
const web = dirname(page);

const bundle = async (options) => {
  const result = await build({
    entryPoints: [join(page, "app.js")],
    bundle: true,
    format: "esm",
    // The worker is made from the text of web/vormex.js's functions: no
    // renaming, no helpers added, no syntax lowered.
    target: "esnext",
    minify: false,
    write: false,
    logLevel: "warning",
    // Only reached in Node.
    external: ["node:*"],
    ...options,
  });
  return result.outputFiles[0].text;
};

// The page imports the package as "./vormex.js", the file beside it in
// OUT; in the tree that is web/vormex.js.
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
copyFileSync(join(web, "vormex.js"), join(out, "vormex.js"));
copyFileSync(wasmPath, join(out, "vormex.wasm"));

// The single file.
const script = await bundle({
  inject: [join(page, "inline-wasm.js")],
  plugins: [vormexAt({ path: join(web, "vormex.js") })],
});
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
  `<script type="application/wasm" id="vormex-wasm">${readFileSync(wasmPath).toString("base64")}</script>\n` +
    `<script type="module">${script}</script>`,
);
writeFileSync(join(out, "vormex.html"), html);
