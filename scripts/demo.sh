#!/usr/bin/env bash
# Sets up a fresh machine, builds the dumper and dumps the bundled sample log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tavixdmp >/dev/null
./build/dumper/tavixdmp samples/sample.log "$@"
