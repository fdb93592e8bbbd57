#!/usr/bin/env bash
# Installs those of the Debian packages named in the files given (one package
# a line; # starts a comment) that are not installed yet; does nothing when
# they all are. Used by setup.sh and setup-tests.sh.
set -euo pipefail
packages=()
for list in "$@"; do
  while read -r package _; do
    [[ -z $package || $package == \#* ]] || packages+=("$package")
  done < <(sed 's/#.*//' "$list")
done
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
