// Writes tables.js for the package from the built module: the library's
// efficiencies (decrunch/format.h's kEfficiencies) in the order of their
// values, and its constants (web/glue.cpp's kConstants), so that TABLES,
// EFFICIENCIES, PPERR and the limits are there before init().
//   node web/make-tables.mjs VORMEX_WASM TABLES_JS
import { readFileSync, writeFileSync } from "node:fs";

const [wasmPath, outPath] = process.argv.slice(2);
const { instance } = await WebAssembly.instantiate(readFileSync(wasmPath), {
  env: { vx_progress: () => 1, emscripten_notify_memory_growth: () => {} },
  wasi_snapshot_preview1: { proc_exit: () => {} },
});
const x = instance.exports;
x._initialize();
const heap = () => new Uint8Array(x.memory.buffer);
const text = (p) => new TextDecoder().decode(heap().slice(p, heap().indexOf(0, p)));
const rows = [];
for (let row = 0; row < x.vx_efficiency_count(); ++row) {
  const at = x.vx_efficiency_widths(row);
  const widths = [...heap().slice(at, at + 4)];
  rows.push({
    name: text(x.vx_efficiency_name(row)),
    value: x.vx_efficiency_value(row),
    widths: widths.every((w) => w === 0) ? null : widths,
  });
}
const constants = {};
for (let row = 0; row < x.vx_constant_count(); ++row) {
  constants[text(x.vx_constant_name(row))] = x.vx_constant_value(row);
}
writeFileSync(
  outPath,
  `// Written by web/make-tables.mjs from vormex.wasm: the efficiencies, the\n` +
    `// standard tables (widths) first, then the one chosen for each file; and\n` +
    `// the library's constants by name.\n` +
    `export const EFFICIENCY_ROWS = ${JSON.stringify(rows)};\n` +
    `export const CONSTANTS = ${JSON.stringify(constants)};\n`,
);
