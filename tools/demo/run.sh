#!/usr/bin/env bash
# The demo: the stand-in host lists, tests and extracts the sample crunched
# file with the module just built, then the extracted bytes are compared with
# the original text. Runs inside a Wine session (tools/wine-session.sh).
# ppcat then decrunches it once more through the pp functions.
#   tools/demo/run.sh TOOLS_BUILD_DIR MODULE OUTDIR
set -euo pipefail
host=$1/wcxhost.exe ppcat=$1/ppcat.exe module=$2 out=$3
here=$(dirname "$0")
rm -rf "$out"
mkdir -p "$out"
echo "\$ wcxhost vormex.wcx list intro.pp"
"$WINE_LOADER" "$host" "$module" list "$here/intro.pp"
echo "\$ wcxhost vormex.wcx test intro.pp"
"$WINE_LOADER" "$host" "$module" test "$here/intro.pp"
echo "\$ wcxhost vormex.wcx extract intro.pp $out"
"$WINE_LOADER" "$host" "$module" extract "$here/intro.pp" "$out"
echo "\$ ppcat vormex.wcx intro.pp > $out/intro.cat"
"$WINE_LOADER" "$ppcat" "$module" "$here/intro.pp" >"$out/intro.cat"
for f in "$out/intro" "$out/intro.cat"; do
  if ! cmp -s "$f" "$here/intro.txt"; then
    echo "demo: $f differs from the original" >&2
    exit 1
  fi
done
echo "demo: $out/intro and $out/intro.cat are byte for byte the original ($(stat -c %s "$here/intro.txt") bytes)"
