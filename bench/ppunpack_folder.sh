#!/usr/bin/env bash
# Times ppunpack on two folders, with one job and with the default (one per
# processor), beside `gzip -dk` of the same data gzipped; the fastest of
# three runs of each:
#   10,000 small files, about 3 KB each (100 distinct samples);
#   1,000 text-like files of 16 to 256 KiB (50 distinct samples).
#   bench/ppunpack_folder.sh [BUILD_DIR]   (default build/native)
# The samples are crunched by the test cruncher and copied under many names.
set -euo pipefail
build=$(realpath "${1:-build/native}")
ppunpack=$build/ppunpack/ppunpack crunch=$build/tests/pptestcrunch
work=$build/ppunpack-bench
rm -rf "$work"
mkdir -p "$work"

# make_set NAME DISTINCT COPIES MIN_BYTES MAX_BYTES
make_set() {
  local name=$1 distinct=$2 copies=$3
  mkdir -p "$work/$name/samples" "$work/$name/pp" "$work/$name/gz"
  python3 - "$work/$name/samples" "$distinct" "$4" "$5" <<'PY'
import os, random, sys
folder, distinct, low, high = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(11)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(2000)]
for i in range(distinct):
    size = rng.randint(low, high)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.08 else b" ")
    with open(os.path.join(folder, "s%03d" % i), "wb") as f:
        f.write(out[:size])
PY
  local i
  for ((i = 0; i < distinct; i++)); do
    local s=$work/$name/samples/s$(printf %03d "$i")
    "$crunch" "$s" "$s.pp" >/dev/null
    gzip -6 -c "$s" >"$s.gz"
  done
  for ((i = 0; i < copies; i++)); do
    local s=$work/$name/samples/s$(printf %03d $((i % distinct)))
    cp "$s.pp" "$work/$name/pp/f$(printf %05d "$i").pp"
    cp "$s.gz" "$work/$name/gz/f$(printf %05d "$i").gz"
  done
  echo "$name: $copies files, $(cat "$work/$name/pp"/*.pp | wc -c) bytes crunched," \
    "$(cat "$work/$name/gz"/*.gz | wc -c) gzipped"
}

# best_ppunpack NAME ARGS...: the fastest of three runs, in ms.
best_ppunpack() {
  local name=$1 best=""
  shift
  for _ in 1 2 3; do
    rm -rf "$work/out"
    mkdir "$work/out"
    local start end
    start=$(date +%s%N)
    "$ppunpack" "$@" -o "$work/out" "$work/$name/pp"/*.pp
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  local count
  count=$(find "$work/out" -type f | wc -l)
  [ "$count" -eq "$(ls "$work/$name/pp" | wc -l)" ] || { echo "ppunpack_folder: outputs missing" >&2; exit 1; }
  echo "$best"
}

best_gzip() {
  local name=$1 best=""
  for _ in 1 2 3; do
    find "$work/$name/gz" -type f ! -name '*.gz' -delete
    local start end
    start=$(date +%s%N)
    gzip -dk "$work/$name/gz"/*.gz
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

make_set small 100 10000 2800 3200
make_set large 50 1000 16384 262144
echo "$(nproc) processors; fastest of three runs"
for name in small large; do
  echo "$name: ppunpack -j 1 $(best_ppunpack $name -j 1) ms," \
    "ppunpack (default) $(best_ppunpack $name) ms, gzip -dk $(best_gzip $name) ms"
done
