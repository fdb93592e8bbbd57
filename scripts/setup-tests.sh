#!/usr/bin/env bash
# Installs what building needs and what the tests, sanitizers, valgrind, the
# fuzzer and the man page and package checks need besides
# (scripts/packages-build.txt and scripts/packages-tests.txt); does nothing
# when they are all there. scripts/test.sh and scripts/ci.sh run it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh scripts/packages-build.txt scripts/packages-tests.txt
