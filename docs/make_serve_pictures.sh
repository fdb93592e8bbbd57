#!/usr/bin/env bash
# Writes docs/serve-overview.png and docs/serve-account.png: tavixrpt serve
# over the office sample as the headless browser shows its overview and an
# account's page. Run from anywhere after a build (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
scratch=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
PATH="$PWD/$build/bin:$PATH" "$build/bin/tavixrpt" --db "$scratch/office.db" \
  --format csv --output file --file "$scratch/office.csv" samples/office/*.LOG
"$build/bin/tavixrpt" serve --db "$scratch/office.db" --listen 127.0.0.1:0 >"$scratch/serve.out" &
server=$!
for _ in $(seq 50); do grep -q http:// "$scratch/serve.out" && break; sleep 0.1; done
base=$(grep -o 'http://[^ ]*' "$scratch/serve.out")
account=$(python3 -c 'import csv, sys
print(next(r[1] for r in csv.reader(open(sys.argv[1])) if r[0] == "user" and r[1]))' "$scratch/office.csv")
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
shoot() {  # address picture
  chromium-headless-shell --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$scratch/profile" "${sandbox[@]}" --hide-scrollbars \
    --window-size="${WIDTH:-1000},${HEIGHT:-1500}" --screenshot="$scratch/shot.png" "$1" 2>/dev/null
  cp "$scratch/shot.png" "$2"
  echo "$2 written"
}
shoot "$base" docs/serve-overview.png
shoot "${base}user?user=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$account")&by=week" \
  docs/serve-account.png
