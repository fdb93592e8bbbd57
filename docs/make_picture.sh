#!/usr/bin/env bash
# Writes docs/office-report.png: the html report of the office sample as the
# headless browser shows it. Run from anywhere after a build (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
PATH="$PWD/$build/bin:$PATH" "$build/bin/tavixrpt" --db "$scratch/office.db" \
  --format html --output file --file "$scratch/office.html" samples/office/*.LOG
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
chromium-headless-shell --headless --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$scratch/profile" "${sandbox[@]}" --hide-scrollbars \
  --window-size="${WIDTH:-1000},${HEIGHT:-2080}" --screenshot="$scratch/shot.png" \
  "file://$scratch/office.html" 2>/dev/null
cp "$scratch/shot.png" docs/office-report.png
echo "docs/office-report.png written"
