#!/usr/bin/env bash
# Builds the WebAssembly module of the decrunching and crunching libraries
# with emcc, then lays out the page in dist/web/ and packs the JavaScript
# package into dist/ with npm pack.
#   web/build.sh   (from anywhere; paths are the tree's)
#
# The module is a standalone .wasm with a handful of imports that
# web/vormex.js supplies, so no generated loader is involved: the same file
# loads in Node and in browsers, and nothing looks for it anywhere but
# beside vormex.js. Only the library's sources and web/glue.cpp go in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/web"
dist="$root/dist"
mkdir -p "$out" "$dist"

# Debian's emcc finds its JavaScript helpers through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# The system cache is written on first use; without the right to write
# there, a private one under build/ is built instead.
if [ -z "${EM_CACHE:-}" ] && ! [ -w "$(dirname "$(command -v emcc)")/../share/emscripten/cache" ]; then
    export EM_CACHE="$out/emcache"
fi

sources=(
    web/glue.cpp
    decrunch/decruncher.cpp decrunch/file_ops.cpp decrunch/io_seam.cpp
    decrunch/x86/cpu_features.cpp decrunch/x86/literal_runs_x86.cpp
    crunch/*.cpp
)
flags=(
    -std=c++20 -O3 -fno-exceptions -fno-rtti
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror
    -I"$root" -I"$root/include"
    --no-entry -sSTANDALONE_WASM --js-library "$root/web/imports.js"
    -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=4GB
    -sEXPORTED_FUNCTIONS=_malloc,_free
)

wasm="$out/vormex.wasm"
cd "$root"
if [ ! -f "$wasm" ] || [ -n "$(find "${sources[@]}" decrunch crunch web/imports.js web/build.sh \
        -newer "$wasm" \( -name '*.cpp' -o -name '*.h' -o -name '*.js' -o -name '*.sh' \) | head -1)" ]; then
    echo "web: emcc -> build/web/vormex.wasm"
    em++ "${flags[@]}" "${sources[@]}" -o "$out/vormex.new.wasm"
    mv "$out/vormex.new.wasm" "$wasm"
fi
echo "web: vormex.wasm is $(stat -c %s "$wasm") bytes"

# The page: its own files and the package's two.
rm -rf "$dist/web"
mkdir -p "$dist/web"
cp web/page/index.html web/page/app.js web/page/style.css web/vormex.js "$wasm" "$dist/web/"
echo "web: page in dist/web/"

# The package, with the project's version.
version=$(sed -n 's/^project(vormex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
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
