#!/usr/bin/env bash
# Builds a fuzzer with clang and runs it for a bounded time.
#
#   [FUZZ_TARGET=log_text_fuzzer] fuzz/run_fuzz.sh SECONDS [JOBS]
#
# FUZZ_TARGET is record_loop_fuzzer (the dumper, the default),
# log_text_fuzzer (tavixlog's text form) or report_fuzzer (tavixrpt end to
# end: import and every report). Starts from the seed corpus in
# fuzz/corpus (and fuzz/corpus-TARGET, if there is one) and keeps what it
# finds in a working corpus inside the build tree (BUILD_DIR, default
# build-fuzz), so that later runs go on from there and the committed seeds
# stay as they are. A crash or a broken invariant leaves its input as
# BUILD_DIR/fuzz-findings/crash-* (timeout-*, oom-*; other targets than the
# dumper's: fuzz-findings-TARGET) and makes the script fail. The last status
# lines give the executions (#N), coverage (cov) and features (ft) reached.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run_fuzz.sh SECONDS [JOBS]}
jobs=${2:-1}
build=${BUILD_DIR:-build-fuzz}
target=${FUZZ_TARGET:-record_loop_fuzzer}

CC=clang CXX=clang++ cmake -S . -B "$build" -DKIT_FUZZ=ON -DKIT_WERROR=ON \
  -DKIT_BUILD_TESTS=OFF -DKIT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "$target" >/dev/null

work="$build/fuzz-corpus"
findings="$build/fuzz-findings"
log="$build/fuzz-last-run.log"
if [[ $target != record_loop_fuzzer ]]; then
  work+="-$target"
  findings+="-$target"
  log="$build/fuzz-last-run-$target.log"
fi
seeds=(fuzz/corpus)
[[ -d fuzz/corpus-$target ]] && seeds+=("fuzz/corpus-$target")
mkdir -p "$work" "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# -timeout: a single input that runs for seconds is a hang in the dumper.
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$PWD/$findings/")
[[ -f fuzz/$target.dict ]] && args+=(-dict="$PWD/fuzz/$target.dict")
status=0
if ((jobs > 1)); then
  # Parallel workers share the working corpus; libFuzzer copies each one's
  # log into its own output when the worker ends.
  root=$PWD
  (cd "$scratch" && TMPDIR="$scratch" "$root/$build/bin/$target" \
      "${args[@]}" -jobs="$jobs" -workers="$jobs" \
      "$root/$work" "${seeds[@]/#/$root/}") >"$log" 2>&1 || status=$?
else
  TMPDIR="$scratch" "$build/bin/$target" "${args[@]}" \
    "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?
fi
grep -E '^#[0-9]+[[:space:]]+(DONE|pulse)|^stat::|^Done|invariant broken|ERROR|SUMMARY' \
  "$log" | tail -n 12
if ((status != 0)); then
  echo "fuzzer failed (status $status): see $log and $findings" >&2
  exit 1
fi
