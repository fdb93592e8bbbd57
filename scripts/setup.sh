#!/usr/bin/env bash
# Installs the Debian packages that building and running the kit need
# (scripts/packages-build.txt); does nothing when they are all there. The
# tests need more: scripts/setup-tests.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh scripts/packages-build.txt
