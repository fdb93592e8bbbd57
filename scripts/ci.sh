#!/usr/bin/env bash
# Everything CI checks, in order:
#   1. scripts/test.sh: set-up (scripts/setup-tests.sh), build with warnings
#      as errors, whole suite, which checks the man pages, an install into a
#      prefix and the Debian package (cpack, lintian, dpkg -x) as well;
#   2. the whole suite again, built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (build-ci-asan);
#   3. the dumper's tests with every run of tavixdmp under valgrind memcheck,
#      on the build of step 1 (sharded over the CPUs);
#   4. the record-loop fuzzer, the text-form fuzzer and the report fuzzer,
#      FUZZ_SECONDS (default 60) each, from their seeds.
# Prints the time each step took; fails at the first step that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
start=$SECONDS
step_start=$SECONDS
Took() {
  echo "== $1: $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

bash scripts/test.sh
Took "build and test suite"

# No -Werror here: GCC warns falsely under -fsanitize (format truncation,
# maybe-uninitialized); the warnings are held by step 1.
cmake -S . -B build-ci-asan -DKIT_SANITIZE=ON -DKIT_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-ci-asan -j "$jobs" >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-ci-asan --output-on-failure -j "$jobs"
Took "suite under ASan and UBSan"

# --vgdb=no: valgrind keeps no file of its own in /tmp, which the tests that
# limit the file size would refuse it.
export KIT_TOOL_WRAPPER="valgrind --vgdb=no --error-exitcode=99 -q --leak-check=full"
shard_logs=$(mktemp -d)
pids=()
for ((i = 0; i < jobs; ++i)); do
  GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i build/bin/dumper_tests \
    >"$shard_logs/shard-$i.log" 2>&1 </dev/null &
  pids+=($!)
done
failed=0
for ((i = 0; i < jobs; ++i)); do
  if ! wait "${pids[$i]}"; then
    failed=1
    cat "$shard_logs/shard-$i.log"
  fi
done
passed=$(cat "$shard_logs"/shard-*.log | grep -c '^\[       OK \]' || true)
rm -rf "$shard_logs"
unset KIT_TOOL_WRAPPER
if ((failed)); then
  echo "dumper tests under valgrind failed" >&2
  exit 1
fi
echo "$passed dumper tests passed with tavixdmp under valgrind"
Took "dumper tests under valgrind"

BUILD_DIR=build-ci-fuzz bash fuzz/run_fuzz.sh "${FUZZ_SECONDS:-60}"
Took "fuzzer"
BUILD_DIR=build-ci-fuzz FUZZ_TARGET=log_text_fuzzer \
  bash fuzz/run_fuzz.sh "${FUZZ_SECONDS:-60}"
Took "text-form fuzzer"
# REPORT_FUZZER_SKIP: checks of report faults known and still open (see
# fuzz/report_fuzzer.cc); none is open now.
BUILD_DIR=build-ci-fuzz FUZZ_TARGET=report_fuzzer REPORT_FUZZER_SKIP=${REPORT_FUZZER_SKIP-} \
  bash fuzz/run_fuzz.sh "${FUZZ_SECONDS:-60}"
Took "report fuzzer"

echo "== CI total: $((SECONDS - start)) s"
