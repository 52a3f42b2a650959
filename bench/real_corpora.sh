#!/usr/bin/env bash
# Makes the process benchmark's real corpora from what a Debian 12 machine
# with tools/install-deps.sh holds, each exactly SIZE bytes (8 MiB unless
# --size says otherwise), and prints their sha256 so that a run says what it
# measured:
#
#   docs     a tar of the text files under /usr/share/doc, in sorted order
#   headers  a tar of /usr/include
#   python   a tar of the .py files under /usr/lib/python3.11
#   library  SIZE bytes from the middle of the largest shared object under /usr/lib
#   ext4     an ext4 image (mkfs.ext4 -d) of a folder of text, headers,
#            Python, programs and PNG icons
#   images   raw RGB (ImageMagick) of the largest PNG images under /usr/share
#            (renders, plots, icons), flattened on white
#   random   bytes from a fixed seed
#
#   bench/real_corpora.sh [--size BYTES] OUTDIR
#
# The same machine gives the same bytes on every run: names are sorted in
# the C locale, tar headers carry a fixed owner and time, and the ext4
# image has a fixed UUID, hash seed and clock, with the times of every
# inode set after the copy. Each tar is cut at SIZE; a source too small
# for SIZE fails the script.
set -euo pipefail
export LC_ALL=C
umask 022

size=$((8 * 1024 * 1024))
out=
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    -*) echo "real_corpora: unknown option $1" >&2; exit 1 ;;
    *) out=$1; shift ;;
  esac
done
if [ -z "$out" ]; then
  echo "usage: bench/real_corpora.sh [--size BYTES] OUTDIR" >&2
  exit 1
fi
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every time the corpora hold (tar headers, the image's clock and inodes).
epoch=1672531200
uuid=6d2b1c7e-3a55-4f0e-9b1d-2f6c8e4a7b90

# Writes the first SIZE bytes of standard input to OUTDIR/NAME. The writer
# upstream is cut off by the closed pipe, so only the length counts.
cut_to() {
  head -c "$size" >"$out/$1"
  local got
  got=$(stat -c %s "$out/$1")
  if [ "$got" -ne "$size" ]; then
    echo "real_corpora: $1: only $got bytes, $size wanted" >&2
    exit 1
  fi
}

# A tar of the files named (NUL-separated) on standard input, as it is
# written on standard output.
tar_of() {
  tar --null --no-recursion -T - -cf - --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime=@$epoch 2>/dev/null || true
}

# The regular files under $1 (NUL-separated, sorted) whose names match the
# find expression that follows.
files_under() {
  local root=$1
  shift
  find "$root" -type f "$@" -print0 | sort -z
}

# Text: files grep does not take for binary, and not compressed.
doc_texts() {
  files_under /usr/share/doc ! -name '*.gz' ! -name '*.bz2' ! -name '*.xz' ! -name '*.zst' |
    xargs -0 grep -lIZ . 2>/dev/null || true
}

set +o pipefail
doc_texts | tar_of | cut_to docs
files_under /usr/include | tar_of | cut_to headers
files_under /usr/lib/python3.11 -name '*.py' | tar_of | cut_to python
set -o pipefail

library=$(find /usr/lib -type f \( -name '*.so' -o -name '*.so.*' \) -printf '%s %p\n' |
  sort -k1,1nr -k2 | sed -n 1p | cut -d" " -f2-)
library_bytes=$(stat -c %s "$library")
if [ "$library_bytes" -lt "$size" ]; then
  echo "real_corpora: library: $library is only $library_bytes bytes" >&2
  exit 1
fi
middle=$(((library_bytes - size) / 2 / 4096 * 4096))
dd if="$library" iflag=skip_bytes,count_bytes skip=$middle count="$size" bs=1M status=none |
  cut_to library

# The folder of the image: each kind of file in sorted order until its
# share of 70% of the image is full (an image below 4 MiB is made at 4 MiB
# and cut), the rest of the image left to the file system.
image_bytes=$((size < 4194304 ? 4194304 : size))
tree=$work/ext4-tree
mkdir -p "$tree"
# Reads "SIZE PATH" records (NUL-separated) and copies files into FOLDER
# until the next would pass BUDGET bytes.
fill() {
  local folder=$1 budget=$2 used=0 record bytes file file_name
  mkdir -p "$tree/$folder"
  while IFS= read -r -d '' record; do
    bytes=${record%% *}
    file=${record#* }
    if [ $((used + bytes)) -gt "$budget" ]; then
      break
    fi
    file_name=${file#/}
    cp "$file" "$tree/$folder/${file_name//\//_}"
    used=$((used + bytes))
  done
}
# "SIZE PATH" of each file named (NUL-separated) on standard input.
sized() {
  xargs -0 -r stat --printf '%s %n\0' 2>/dev/null
}
share=$((image_bytes * 7 / 10 / 5))
set +o pipefail
doc_texts | sized | fill docs $share
files_under /usr/include -name '*.h' | sized | fill include $share
files_under /usr/lib/python3.11 -name '*.py' | sized | fill python $share
files_under /usr/bin -perm -u+x | sized | fill bin $share
find /usr/share/icons -type f -name '*.png' -printf '%s %p\0' | sort -z -k1,1nr -k2 |
  fill icons $share
set -o pipefail
find "$tree" -exec touch -h -d @$epoch {} +
image=$work/ext4.img
E2FSPROGS_FAKE_TIME=$epoch SOURCE_DATE_EPOCH=$epoch mkfs.ext4 -q -F -U $uuid \
  -E root_owner=0:0,hash_seed=$uuid -d "$tree" "$image" $((image_bytes / 1024))k >/dev/null
# mkfs copies each file's change time, which no tool can set: set it, and
# the others, to the epoch in the image.
{
  find "$tree" -mindepth 1 -printf '/%P\n' | sort | while IFS= read -r path; do
    for field in atime ctime mtime crtime; do
      echo "set_inode_field \"$path\" $field @$epoch"
    done
  done
} >"$work/times.cmd"
E2FSPROGS_FAKE_TIME=$epoch debugfs -w -f "$work/times.cmd" "$image" >/dev/null 2>&1
cut_to ext4 <"$image"

# PNG images by file size, largest first (then by name), flattened on white.
find /usr/share -type f -name '*.png' -printf '%s %p\n' | sort -k1,1nr -k2 |
  cut -d' ' -f2- >"$work/pngs.txt"
: >"$work/images.rgb"
while IFS= read -r png && [ "$(stat -c %s "$work/images.rgb")" -lt "$size" ]; do
  convert "$png" -background white -alpha remove -alpha off -depth 8 rgb:- >>"$work/images.rgb"
done <"$work/pngs.txt"
cut_to images <"$work/images.rgb"

python3 -c '
import random, sys
sys.stdout.buffer.write(random.Random(20270103).randbytes(int(sys.argv[1])))' "$size" |
  cut_to random

(cd "$out" && sha256sum docs headers python library ext4 images random)
echo "library: $library from byte $middle"
