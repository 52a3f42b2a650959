#!/usr/bin/env bash
# The demo: the stand-in host lists, tests and extracts the sample crunched
# file with the module just built, then the extracted bytes are compared with
# the original text. Runs inside a Wine session (tools/wine-session.sh).
# ppcat then decrunches it once more through the pp functions, and ppunpack,
# the Linux program and the Windows one, lists, tests and decrunches it.
#   tools/demo/run.sh TOOLS_BUILD_DIR MODULE OUTDIR PPUNPACK PPUNPACK_EXE
set -euo pipefail
host=$1/wcxhost.exe ppcat=$1/ppcat.exe module=$2 out=$3 ppunpack=$4 ppunpack_exe=$5
here=$(dirname "$0")
rm -rf "$out"
mkdir -p "$out"
echo "\$ wcxhost vormex.wcx list intro.pp"
wine "$host" "$module" list "$here/intro.pp"
echo "\$ wcxhost vormex.wcx test intro.pp"
wine "$host" "$module" test "$here/intro.pp"
echo "\$ wcxhost vormex.wcx extract intro.pp $out"
wine "$host" "$module" extract "$here/intro.pp" "$out"
echo "\$ ppcat vormex.wcx intro.pp > $out/intro.cat"
wine "$ppcat" "$module" "$here/intro.pp" >"$out/intro.cat"
echo "\$ ppunpack -l intro.pp"
"$ppunpack" -l "$here/intro.pp"
echo "\$ ppunpack -t intro.pp"
"$ppunpack" -t "$here/intro.pp"
mkdir -p "$out/ppunpack"
echo "\$ ppunpack -v -o $out/ppunpack intro.pp"
"$ppunpack" -v -o "$out/ppunpack" "$here/intro.pp"
echo "\$ ppunpack.exe -c intro.pp > $out/intro.exe-out"
wine "$ppunpack_exe" -c "$here/intro.pp" >"$out/intro.exe-out"
for f in "$out/intro" "$out/intro.cat" "$out/ppunpack/intro" "$out/intro.exe-out"; do
  if ! cmp -s "$f" "$here/intro.txt"; then
    echo "demo: $f differs from the original" >&2
    exit 1
  fi
done
echo "demo: $out/intro, $out/intro.cat, $out/ppunpack/intro and $out/intro.exe-out are byte for byte the original ($(stat -c %s "$here/intro.txt") bytes)"
