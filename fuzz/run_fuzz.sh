#!/usr/bin/env bash
# Builds the record-loop fuzzer with clang and runs it for a bounded time.
#
#   fuzz/run_fuzz.sh SECONDS [JOBS]
#
# Starts from the seed corpus in fuzz/corpus and keeps what it finds in a
# working corpus inside the build tree (BUILD_DIR, default build-fuzz), so
# that later runs go on from there and the committed seeds stay as they are.
# A crash or a broken invariant leaves its input as BUILD_DIR/fuzz-findings/
# crash-* (timeout-*, oom-*) and makes the script fail. The last status lines
# give the executions (#N), coverage (cov) and features (ft) reached.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run_fuzz.sh SECONDS [JOBS]}
jobs=${2:-1}
build=${BUILD_DIR:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -DKIT_FUZZ=ON -DKIT_WERROR=ON \
  -DKIT_BUILD_TESTS=OFF -DKIT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target record_loop_fuzzer >/dev/null

work="$build/fuzz-corpus"
findings="$build/fuzz-findings"
mkdir -p "$work" "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# -timeout: a single input that runs for seconds is a hang in the dumper.
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$PWD/$findings/")
log="$build/fuzz-last-run.log"
status=0
if ((jobs > 1)); then
  # Parallel workers share the working corpus; libFuzzer copies each one's
  # log into its own output when the worker ends.
  root=$PWD
  (cd "$scratch" && TMPDIR="$scratch" "$root/$build/bin/record_loop_fuzzer" \
      "${args[@]}" -jobs="$jobs" -workers="$jobs" \
      "$root/$work" "$root/fuzz/corpus") >"$log" 2>&1 || status=$?
else
  TMPDIR="$scratch" "$build/bin/record_loop_fuzzer" "${args[@]}" \
    "$work" fuzz/corpus >"$log" 2>&1 || status=$?
fi
grep -E '^#[0-9]+[[:space:]]+(DONE|pulse)|^stat::|^Done|invariant broken|ERROR|SUMMARY' \
  "$log" | tail -n 12
if ((status != 0)); then
  echo "fuzzer failed (status $status): see $log and $findings" >&2
  exit 1
fi
