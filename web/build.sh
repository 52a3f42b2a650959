#!/usr/bin/env bash
# Builds the WebAssembly module of the decrunching and crunching libraries
# with the `web` preset (web/CMakeLists.txt, Debian's emscripten), then lays
# out the page in dist/web/ (served, and in one file) and packs the JavaScript package into dist/ with
# npm pack.
#   web/build.sh   (from anywhere; paths are the tree's; JOBS=N for the build)
#
# The module, build/web/vormex.wasm, is loaded by web/vormex.js from beside
# it, in Node and in browsers alike.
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
wasm="$out/vormex.wasm"
echo "web: vormex.wasm is $(stat -c %s "$wasm") bytes"

# The page, served (index.html) and in one file (vormex.html), laid out by
# web/page/build.mjs with the bundler and zip writer that
# web/package-lock.json pins.
if ! [ -d web/node_modules/esbuild ] || ! [ -d web/node_modules/fflate ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
rm -rf "$dist/web"
mkdir -p "$dist/web"
node web/page/build.mjs "$wasm" "$dist/web"
echo "web: page in dist/web/ (index.html served, vormex.html from a file)"

# The package, with the project's version.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
stage="$out/package"
rm -rf "$stage"
mkdir -p "$stage"
cp web/vormex.js web/README.md LICENSE "$wasm" "$stage/"
node -e '
  const fs = require("fs");
  const manifest = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  manifest.version = process.argv[2];
  delete manifest.scripts;
  delete manifest.devDependencies;
  fs.writeFileSync(process.argv[3], JSON.stringify(manifest, null, 2) + "\n");
' web/package.json "$version" "$stage/package.json"
rm -f "$dist"/vormex-*.tgz
(cd "$stage" && npm pack --silent --pack-destination "$dist" >/dev/null)
echo "web: package in dist/vormex-$version.tgz"
