#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need; does nothing when they are all there already.
set -euo pipefail
packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev tmux
  valgrind clang libclang-rt-14-dev groff-base)
# tavixrpt's json writer and csv quoting.
packages+=(nlohmann-json3-dev libcsv-dev)
# The tests open the html report in a headless browser.
packages+=(chromium-headless-shell)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
