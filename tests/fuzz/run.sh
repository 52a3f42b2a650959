#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build side by side, each for a bounded
# time on a copy of the seed corpus in the build folder, and fails if any
# target finds a crash. Prints per target the executions done and the
# crashes found. fuzz_decrunch_word32 is fuzz_decrunch with the 32-bit bit
# buffer and shares its seeds; fuzz_crunch starts from its own seeds.
#   tests/fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$(realpath "$1")
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
failed=0

targets=(fuzz_decrunch fuzz_decrunch_word32 fuzz_file fuzz_crunch)
seeds_of() {
  case $1 in
    fuzz_decrunch_word32) echo fuzz_decrunch ;;
    *) echo "$1" ;;
  esac
}

for target in "${targets[@]}"; do
  exe="$build/tests/fuzz/$target"
  if [ ! -x "$exe" ]; then
    echo "$target: not built in $build (configure with -DVORMEX_FUZZ=ON)" >&2
    exit 1
  fi
done

for target in "${targets[@]}"; do
  exe="$build/tests/fuzz/$target"
  work="$build/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  cp "$here/corpus/$(seeds_of "$target")/"* "$work/corpus/"
  # Inputs of up to 4 KiB decrunch to at most a few hundred KiB; the file
  # target may allocate the full 16 MiB that a trailer can ask for.
  (
    rc=0
    TMPDIR="$work/tmp" "$exe" -max_total_time="$seconds" -print_final_stats=1 \
      -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 || rc=$?
    echo "$rc" >"$work/exit"
  ) &
done
wait

for target in "${targets[@]}"; do
  work="$build/fuzz-run/$target"
  log="$work/fuzz.log"
  rc=$(cat "$work/exit")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  crashes=$(find "$work/artifacts" -type f | wc -l)
  echo "$target: ${executions:-?} executions, $crashes crash(es) found (limit ${seconds} s, exit $rc)"
  if [ "$rc" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    failed=1
    tail -n 40 "$log" >&2
    find "$work/artifacts" -type f -exec echo "  input: {}" \; >&2
  fi
done
exit "$failed"
