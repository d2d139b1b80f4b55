#!/bin/bash
# `make fuzz`: builds every libFuzzer target with clang into BUILD (default build/fuzz) and runs
# each for FUZZ_SECONDS (default 60), or for FUZZ_RUNS executions when that is set, two side by
# side (FUZZ_JOBS), each in FUZZ_WORKERS processes (default 1), niced. Corpora grow in
# BUILD/corpus/TARGET from run to run; findings go to BUILD/artifacts, logs to BUILD/logs.
# Prints a table of executions, seconds taken and findings; fails when a target found something.
# FUZZ_TARGETS picks some targets (names as below).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$(realpath -m "${1:-build/fuzz}")
SECONDS_EACH=${FUZZ_SECONDS:-60}
RUNS=${FUZZ_RUNS:-}
JOBS=${FUZZ_JOBS:-2}
WORKERS=${FUZZ_WORKERS:-1}
ALL="dispatch_fuzz config_fuzz markup_fuzz palace_fuzz room_desc_fuzz stored_files_fuzz websocket_fuzz web_paths_fuzz"
TARGETS=${FUZZ_TARGETS:-$ALL}

if ! command -v clang++ >/dev/null; then
  echo "make fuzz builds with clang's libFuzzer: install the package clang" >&2
  exit 2
fi
mkdir -p "$BUILD/artifacts" "$BUILD/logs"
echo "Building $TARGETS in $BUILD (log: $BUILD/logs/build.log)"
# shellcheck disable=SC2086
if ! { cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
         -DVORDAD_FUZZ=ON -DVORDAD_TESTS=OFF -DVORDAD_BENCH=OFF -DCMAKE_CXX_FLAGS="-O2 -g" &&
       cmake --build "$BUILD" -j "$JOBS" --target $TARGETS; } >"$BUILD/logs/build.log" 2>&1; then
  tail -30 "$BUILD/logs/build.log" >&2
  exit 2
fi
python3 fuzz/make_dispatch_seeds.py "$BUILD/seeds/dispatch_fuzz"

# The seeds, dictionary and largest input of each target.
options() {
  case $1 in
    dispatch_fuzz) echo "$BUILD/seeds/dispatch_fuzz -dict=$ROOT/fuzz/dispatch.dict -max_len=2048" ;;
    config_fuzz | markup_fuzz) echo "$ROOT/tests/fixtures/config -max_len=4096" ;;
    palace_fuzz) echo "$ROOT/fuzz/seeds/$1 -dict=$ROOT/fuzz/palace.dict -max_len=8192" ;;
    room_desc_fuzz) echo "$ROOT/fuzz/seeds/$1 -dict=$ROOT/fuzz/room_desc.dict -max_len=4096" ;;
    websocket_fuzz) echo "$ROOT/fuzz/seeds/$1 -dict=$ROOT/fuzz/websocket.dict -max_len=4096" ;;
    web_paths_fuzz) echo "$ROOT/fuzz/seeds/$1 -dict=$ROOT/fuzz/web_paths.dict -max_len=1024" ;;
    *) echo "$ROOT/fuzz/seeds/$1 -max_len=4096" ;;
  esac
}

# With more than one worker, libFuzzer's fork mode runs them on the one corpus and counts their
# executions together.
run_one() {
  local t=$1 bound="-max_total_time=$SECONDS_EACH" start=$SECONDS fork=-fork=0
  [ -z "$RUNS" ] || bound="-runs=$RUNS"
  [ "$WORKERS" -le 1 ] || fork="-fork=$WORKERS"
  mkdir -p "$BUILD/corpus/$t"
  touch "$BUILD/logs/$t.start"
  # Two frames of an allocation's stack are kept, not thirty: a tenth more inputs a second. A
  # finding replayed by hand shows the whole stack.
  # shellcheck disable=SC2046
  ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=2} nice -n 10 "$BUILD/fuzz/$t" "$bound" \
    "$fork" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t-" "$BUILD/corpus/$t" \
    $(options "$t") >"$BUILD/logs/$t.log" 2>&1 || true
  echo $((SECONDS - start)) >"$BUILD/logs/$t.seconds"
}
export -f run_one options
export BUILD ROOT SECONDS_EACH RUNS WORKERS

if [ -n "$RUNS" ]; then
  echo "Fuzzing $TARGETS for $RUNS executions each, $JOBS at a time, $WORKERS worker(s) each"
else
  echo "Fuzzing $TARGETS for $SECONDS_EACH s each, $JOBS at a time, $WORKERS worker(s) each"
fi
# shellcheck disable=SC2086
printf '%s\n' $TARGETS | xargs -P "$JOBS" -I{} bash -c 'run_one {}'

status=0
printf '%-18s %12s %8s %8s  %s\n' target executions seconds exec/s found
for t in $TARGETS; do
  log="$BUILD/logs/$t.log"
  seconds=$(cat "$BUILD/logs/$t.seconds" 2>/dev/null || echo 0)
  # Fork mode counts every worker's executions on its progress lines (a worker that crashed
  # prints its own count after them); one process states its count at the end.
  runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1)
  [ -n "$runs" ] || runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=
  [ -z "$runs" ] || rate=$((runs / (seconds > 0 ? seconds : 1)))
  found=$(grep -h -m1 -E '^(invariant broken|site invariant broken|==[0-9]+== ?ERROR|SUMMARY)' "$log" || true)
  artifact=$(find "$BUILD/artifacts" -name "$t-*" -newer "$BUILD/logs/$t.start" | head -1)
  [ -n "$found" ] || [ -z "$artifact" ] || found="see $artifact"
  if [ -n "$found" ] || [ -z "$runs" ]; then
    status=1
    found="${found:-no statistics: see $log}"
  fi
  printf '%-18s %12s %8s %8s  %s\n' "$t" "${runs:--}" "$seconds" "${rate:--}" "${found:-nothing}"
done
exit $status
