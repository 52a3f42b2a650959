#!/usr/bin/env bash
# Times ppunpack on a folder of 1,000 crunched files, with one job and with
# the default (one per processor); the fastest of three runs of each.
#   bench/ppunpack_folder.sh [BUILD_DIR]   (default build/native)
# The files are text-like, 16 to 256 KiB each, made from 50 distinct
# samples crunched by the test cruncher and copied under 1,000 names.
set -euo pipefail
build=$(realpath "${1:-build/native}")
ppunpack=$build/ppunpack/ppunpack crunch=$build/tests/pptestcrunch
work=$build/ppunpack-bench
rm -rf "$work"
mkdir -p "$work/samples" "$work/folder"

python3 - "$work/samples" <<'PY'
import os, random, sys
rng = random.Random(11)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(2000)]
for i in range(50):
    size = rng.randint(16, 256) * 1024
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.08 else b" ")
    with open(os.path.join(sys.argv[1], "s%02d" % i), "wb") as f:
        f.write(out[:size])
PY
for i in $(seq -w 0 49); do
  "$crunch" "$work/samples/s$i" "$work/samples/s$i.pp" >/dev/null
done
samples=0
for i in $(seq 0 49); do
  samples=$((samples + $(stat -c %s "$work/samples/s$(printf %02d "$i")")))
done
for n in $(seq 0 999); do
  cp "$work/samples/s$(printf %02d $((n % 50))).pp" "$work/folder/f$(printf %03d "$n").pp"
done
crunched=$(cat "$work/folder"/*.pp | wc -c)
decrunched=$((samples * 20))

best() {
  local best=""
  for _ in 1 2 3; do
    rm -rf "$work/out"
    mkdir "$work/out"
    local start end
    start=$(date +%s%N)
    "$ppunpack" "$@" -o "$work/out" "$work/folder"/*.pp
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  [ "$(ls "$work/out" | wc -l)" -eq 1000 ] || { echo "ppunpack_folder: outputs missing" >&2; exit 1; }
  echo "$best"
}

one=$(best -j 1)
default=$(best)
echo "1,000 files, $crunched bytes crunched, $decrunched decrunched; $(nproc) processors"
echo "ppunpack -j 1: $one ms"
echo "ppunpack (default, -j $(nproc)): $default ms"
