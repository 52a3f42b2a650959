#!/usr/bin/env bash
# The demo: the stand-in host lists, tests and extracts the sample crunched
# file with the module just built, then the extracted bytes are compared with
# the original text. Runs inside a Wine session (tools/wine-session.sh).
# ppcat then decrunches it once more through the pp functions. A 64-bit
# module (.wcx64) also opens a copy with a Unicode name and another extension
# by content, and extracts it into a folder with a Unicode name. Given the
# two ppunpack programs, the Linux one and the Windows one, it lists, tests
# and decrunches the sample with them too; given the two ppcrunch programs,
# each crunches the original text back, and the new crunched files are
# decrunched and compared too.
#   tools/demo/run.sh TOOLS_BUILD_DIR MODULE OUTDIR [PPUNPACK PPUNPACK_EXE [PPCRUNCH PPCRUNCH_EXE]]
set -euo pipefail
host=$1/wcxhost.exe ppcat=$1/ppcat.exe module=$2 out=$3 ppunpack=${4:-} ppunpack_exe=${5:-}
ppcrunch=${6:-} ppcrunch_exe=${7:-}
here=$(dirname "$0")
name=$(basename "$module")
# Wine takes the command line's non-ASCII names in the locale's encoding.
export LC_ALL=C.UTF-8
rm -rf "$out"
mkdir -p "$out"
echo "\$ wcxhost $name list intro.pp"
"$WINE_LOADER" "$host" "$module" list "$here/intro.pp"
echo "\$ wcxhost $name test intro.pp"
"$WINE_LOADER" "$host" "$module" test "$here/intro.pp"
echo "\$ wcxhost $name extract intro.pp $out"
"$WINE_LOADER" "$host" "$module" extract "$here/intro.pp" "$out"
echo "\$ ppcat $name intro.pp > $out/intro.cat"
"$WINE_LOADER" "$ppcat" "$module" "$here/intro.pp" >"$out/intro.cat"
results=("$out/intro" "$out/intro.cat")

if [[ $name == *.wcx64 ]]; then
  unicode="Εισαγωγή-введение-入門-🎵"
  folder="$out/папка-φάκελος"
  cp "$here/intro.pp" "$out/$unicode.dat"
  mkdir -p "$folder"
  echo "\$ wcxhost -c $name list $out/$unicode.dat"
  "$WINE_LOADER" "$host" -c "$module" list "$out/$unicode.dat"
  echo "\$ wcxhost -c $name extract $out/$unicode.dat $folder"
  "$WINE_LOADER" "$host" -c "$module" extract "$out/$unicode.dat" "$folder"
  results+=("$folder/$unicode")
fi

if [[ -n $ppunpack ]]; then
  echo "\$ ppunpack -l intro.pp"
  "$ppunpack" -l "$here/intro.pp"
  echo "\$ ppunpack -t intro.pp"
  "$ppunpack" -t "$here/intro.pp"
  mkdir -p "$out/ppunpack"
  echo "\$ ppunpack -v -o $out/ppunpack intro.pp"
  "$ppunpack" -v -o "$out/ppunpack" "$here/intro.pp"
  echo "\$ ppunpack.exe -c intro.pp > $out/intro.exe-out"
  "$WINE_LOADER" "$ppunpack_exe" -c "$here/intro.pp" >"$out/intro.exe-out"
  results+=("$out/ppunpack/intro" "$out/intro.exe-out")
fi

if [[ -n $ppcrunch ]]; then
  mkdir -p "$out/ppcrunch"
  cp "$here/intro.txt" "$out/ppcrunch/intro"
  echo "\$ ppcrunch -v intro"
  "$ppcrunch" -v "$out/ppcrunch/intro"
  echo "\$ ppunpack -c intro.pp > $out/ppcrunch/intro.back"
  "$ppunpack" -c "$out/ppcrunch/intro.pp" >"$out/ppcrunch/intro.back"
  echo "\$ ppcrunch.exe -e fast -c intro > $out/ppcrunch/intro.exe.pp"
  "$WINE_LOADER" "$ppcrunch_exe" -e fast -c "$here/intro.txt" >"$out/ppcrunch/intro.exe.pp"
  echo "\$ ppcrunch -d -c intro.exe.pp > $out/ppcrunch/intro.exe.back"
  "$ppcrunch" -d -c "$out/ppcrunch/intro.exe.pp" >"$out/ppcrunch/intro.exe.back"
  results+=("$out/ppcrunch/intro.back" "$out/ppcrunch/intro.exe.back")
fi

for f in "${results[@]}"; do
  if ! cmp -s "$f" "$here/intro.txt"; then
    echo "demo: $f differs from the original" >&2
    exit 1
  fi
done
echo "demo: ${results[*]} are byte for byte the original ($(stat -c %s "$here/intro.txt") bytes)"
