#!/usr/bin/env bash
# Runs the fuzz targets of a libFuzzer build (make fuzz) for a set time each and sums up.
#
# Usage: fuzz/run.sh BUILD_DIR SECONDS JOBS [NAME...]
#   BUILD_DIR  the build made with LUMETRA_FUZZ (its fuzz/NAME_fuzz programs and fuzz/seeds)
#   SECONDS    how long each target runs
#   JOBS       how many targets run at once (one core each)
#   NAME...    the targets to run (tiff, png, ...); all of them when none is named
#
# Each target starts from its growing corpus (BUILD_DIR/fuzz/runs/corpus/NAME), the seeds and
# the inputs of regressions/NAME, and keeps running after a crash, a leak, a timeout or running
# out of memory, so that it uses its whole time; every such input is saved in
# BUILD_DIR/fuzz/runs/artifacts/NAME/ and the log in BUILD_DIR/fuzz/runs/logs/NAME.log. An input
# that shows a fault in our code is mended and then kept in regressions/NAME/, which the test
# suite replays. The summary counts the inputs saved by this run; the exit status is 1 when there
# are any.
set -uo pipefail
if [ $# -lt 3 ]; then
  sed -n '4,9p' "$0"
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
shift 3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
supp=$here/../tests/sanitizers
runs=$build/fuzz/runs
# The harnesses write every input to a file: memory-backed files keep that cheap. A folder of this
# run's own takes them (and what crashed children leave behind) and goes at the end.
base=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  base=/dev/shm
fi
TMPDIR=$(mktemp -d "$base/lumetra-fuzz-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
mkdir -p "$runs"
started=$runs/.started
touch "$started"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for program in "$build"/fuzz/*_fuzz; do
    name=$(basename "$program")
    names+=("${name%_fuzz}")
  done
fi

run_one() {
  local name=$1
  local program=$build/fuzz/${name}_fuzz
  mkdir -p "$runs/corpus/$name" "$runs/artifacts/$name" "$runs/logs"
  local dirs=("$runs/corpus/$name" "$build/fuzz/seeds/$name")
  [ -d "$here/regressions/$name" ] && dirs+=("$here/regressions/$name")
  # One allocation is at most -rss_limit_mb (fuzz/CMakeLists.txt replays the regressions so too):
  # larger, malloc returns null (the HDF5 library asks for what a damaged file states, and copes)
  # and new ends the run with the sanitizer's report.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=2560 \
  LSAN_OPTIONS=suppressions=$supp/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp \
    "$program" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
      -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -close_fd_mask=1 \
      -artifact_prefix="$runs/artifacts/$name/" "${dirs[@]}" > "$runs/logs/$name.log" 2>&1
}

for name in "${names[@]}"; do
  if [ ! -x "$build/fuzz/${name}_fuzz" ]; then
    echo "No fuzz target $name in $build/fuzz" >&2
    exit 2
  fi
done
echo "Fuzzing ${#names[@]} targets for $seconds s each, $jobs at a time; logs in $runs/logs"
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n
  done
  run_one "$name" &
done
wait

found=0
printf '%-16s %14s %8s %8s  %s\n' target executions corpus saved "oom/timeout/crash"
for name in "${names[@]}"; do
  log=$runs/logs/$name.log
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  executions=$(sed -E 's/^#([0-9]+).*/\1/' <<< "$last")
  failures=$(sed -nE 's/.*oom\/timeout\/crash: ([0-9]+\/[0-9]+\/[0-9]+).*/\1/p' <<< "$last")
  corpus=$(find "$runs/corpus/$name" -type f | wc -l)
  saved=$(find "$runs/artifacts/$name" -type f -newer "$started" | wc -l)
  printf '%-16s %14s %8s %8s  %s\n' "$name" "${executions:-?}" "$corpus" "$saved" "${failures:-?}"
  [ "$saved" -gt 0 ] && found=1
done
if [ $found -ne 0 ]; then
  echo "Inputs were saved in $runs/artifacts: replay one with $build/fuzz/NAME_fuzz FILE"
  echo "(ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=2560 and LSAN_OPTIONS=suppressions=tests/sanitizers/lsan.supp as here)"
fi
exit $found
