// Put before emscripten's loader of vormex-threads: under Node it calls
// require and reads __dirname, which an ES module lacks, so they are made
// here from the loader's own URL. In a browser both stay undefined.
const nodeModules =
  typeof process === "object" && typeof process.versions?.node === "string"
    ? await Promise.all([import("node:module"), import("node:path"), import("node:url")])
    : null;
const require = nodeModules?.[0].createRequire(import.meta.url);
const __dirname = nodeModules?.[1].dirname(nodeModules[2].fileURLToPath(import.meta.url));
