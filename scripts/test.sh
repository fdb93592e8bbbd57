#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with warnings as errors and runs
# the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-tests.sh
jobs=$(nproc)
cmake -S . -B build -DKIT_WERROR=ON -DKIT_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
