#!/usr/bin/env bash
# Sets up a fresh machine to build and run (scripts/setup.sh), builds the
# kit's programs into build/bin/, dumps the bundled sample log and shows
# tavixrpt's summary of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kit_programs >/dev/null
echo "Built in build/bin/: tavixdmp, tavixrpt, tavixlog (man -l dumper/tavixdmp.1," \
  "report/tavixrpt.1, logtext/tavixlog.1)" >&2
./build/bin/tavixdmp samples/sample.log "$@"
# tavixrpt keeps its database, tavixlog.db, where it runs: a scratch folder.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/samples" && cp samples/sample.log "$scratch/samples/"
(cd "$scratch" && "$OLDPWD/build/bin/tavixrpt" samples/sample.log)
