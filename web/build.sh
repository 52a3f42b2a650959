#!/usr/bin/env bash
# Builds the WebAssembly module of the decrunching and crunching libraries
# with the `web` preset (web/CMakeLists.txt, Debian's emscripten), and the
# same with threads and emscripten's loader with the `web-threads` preset,
# then lays out the page in dist/web/ (served, and in one file) and packs the
# JavaScript package into dist/ with npm pack.
#   web/build.sh   (from anywhere; paths are the tree's; JOBS=N for the build)
#
# The module, build/web/vormex.wasm, is loaded by the package from beside
# its entry files, in Node and in browsers alike, unless init() is told
# otherwise; so are the threaded build's three files from
# build/web-threads/, where threads can work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/web"
dist="$root/dist"

# The system cache is written on first use; without the right to write
# there, a private one under build/ is built instead.
if [ -z "${EM_CACHE:-}" ] && ! [ -w "$(dirname "$(command -v emcc)")/../share/emscripten/cache" ]; then
    export EM_CACHE="$out/emcache"
fi

cd "$root"
cmake --preset web >/dev/null
cmake --build --preset web -j "${JOBS:-$(nproc)}"
cmake --preset web-threads >/dev/null
cmake --build --preset web-threads -j "${JOBS:-$(nproc)}"
wasm="$out/vormex.wasm"
threads="$root/build/web-threads"
echo "web: vormex.wasm is $(stat -c %s "$wasm") bytes, vormex-threads.wasm $(stat -c %s "$threads/vormex-threads.wasm")"

# The package's files in build/web/package: the bundles that esbuild
# (web/node_modules, installed by npm ci when missing) makes from
# web/package/, one per entry, and the rest as they are.
stage="$out/package"
rm -rf "$stage"
mkdir -p "$stage/bin"
if ! [ -x web/node_modules/.bin/esbuild ] || ! [ -d web/node_modules/fflate ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
node web/make-tables.mjs "$wasm" web/package/tables.js
esbuild() { web/node_modules/.bin/esbuild --bundle --log-level=warning --target=es2022 "$@"; }
esbuild web/package/index.js --platform=node --format=esm --outfile="$stage/index.mjs"
esbuild web/package/index.js --platform=node --format=cjs --outfile="$stage/index.cjs" \
    --inject:web/package/cjs-url.js --define:import.meta.url=importMetaUrl
esbuild web/package/index.js --platform=browser --format=esm --outfile="$stage/browser.mjs"
esbuild web/package/worker.js --platform=neutral --format=esm --outfile="$stage/worker.js"
cp web/package/vormex.d.ts "$stage/vormex.d.ts"
cp web/package/vormex.d.ts "$stage/vormex.d.cts"
cp web/package/bin/vormex.mjs "$stage/bin/"
cp web/README.md LICENSE "$wasm" "$stage/"
cp "$threads/vormex-threads.wasm" "$threads/vormex-threads.mjs" "$threads/vormex-threads.worker.js" "$stage/"
# Under Node the threads' script must be read as CommonJS, which a .js file
# of this package is not.
cp "$threads/vormex-threads.worker.js" "$stage/vormex-threads.worker.cjs"

# The page, served (index.html, with the package's browser bundle as
# vormex.js and the worker and the module beside it) and in one file
# (vormex.html), laid out by web/page/build.mjs with the bundler and the zip
# writer that web/package-lock.json pins.
rm -rf "$dist/web"
mkdir -p "$dist/web"
cp "$wasm" "$stage/worker.js" "$dist/web/"
cp "$stage/browser.mjs" "$dist/web/vormex.js"
node web/page/build.mjs "$dist/web"
echo "web: page in dist/web/ (index.html served, vormex.html from a file)"

# The package, with the project's version.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
node -e '
  const fs = require("fs");
  const manifest = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  manifest.version = process.argv[2];
  delete manifest.scripts;
  delete manifest.devDependencies;
  delete manifest.imports;
  fs.writeFileSync(process.argv[3], JSON.stringify(manifest, null, 2) + "\n");
' web/package.json "$version" "$stage/package.json"
rm -f "$dist"/vormex-*.tgz
(cd "$stage" && npm pack --silent --pack-destination "$dist" >/dev/null)
echo "web: package in dist/vormex-$version.tgz"
