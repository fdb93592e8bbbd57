#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it without touching
# the system: its control fields, that it holds exactly what `cmake --install`
# installs (under /usr) plus its copyright file and changelog, that lintian
# finds no error, that apt could install it, that its copyright file holds
# the licence of LICENSE, and that the programs run from a scratch root that
# `dpkg -x` unpacked it into.
#
#   packaging/check_deb.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$(cd "${1:?usage: check_deb.sh BUILD_DIR SOURCE_DIR}" && pwd)
source_dir=$(cd "${2:?usage: check_deb.sh BUILD_DIR SOURCE_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null ||
    fail "$tool is not installed (bash scripts/setup-tests.sh installs it)"
done

# The package is made in the scratch folder, not in the build tree.
(cd "$build_dir" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made ${#debs[@]} packages"
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tavix ]] || fail "Package: $(field Package)"
for name in Version Maintainer Description Section Priority Architecture; do
  [[ -n $(field "$name") ]] || fail "no $name field"
done
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
depends=$(field Depends)
for library in libc6 libsqlite3-0 libstdc++6; do
  [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] ||
    fail "Depends lacks $library: $depends"
done
echo "Depends: $depends"

# Whatever cmake --install installs is in the package, and nothing more
# than that and the package's own two documents.
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
(cd "$scratch/prefix" && find . -type f | sed 's|^\.|/usr|') >"$scratch/expected"
printf '%s\n' /usr/share/doc/tavix/copyright /usr/share/doc/tavix/changelog.gz \
  /usr/share/lintian/overrides/tavix >>"$scratch/expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$scratch/packaged"
sort -o "$scratch/expected" "$scratch/expected"
diff "$scratch/expected" "$scratch/packaged" >&2 ||
  fail "package contents differ from cmake --install (< installed only, > packaged only)"

# Errors fail, and so does any hardening tag (most are only infos, shown
# with -I) where the build must be hardened: an optimised build on a machine
# with dpkg-buildflags, unless configured with -DKIT_HARDENING=OFF. Warnings
# and infos are shown.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
hardened=0
[[ $(cache_value CMAKE_BUILD_TYPE) =~ ^(Release|RelWithDebInfo|MinSizeRel)$ &&
   $(cache_value KIT_HARDENING) != OFF ]] && command -v dpkg-buildflags >/dev/null &&
  hardened=1
lintian_status=0
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v 'running with root privileges' "$scratch/lintian.log" || true
((lintian_status == 0)) || fail "lintian reports errors (status $lintian_status)"
if ((hardened)) && grep -q '^[EWI]: tavix: hardening-' "$scratch/lintian.log"; then
  fail "lintian finds the programs built without a hardening flag (above)"
fi
echo "lintian: $(grep -c '^E:' "$scratch/lintian.log" || true) errors," \
  "$(grep -c '^W:' "$scratch/lintian.log" || true) warnings"

# apt resolves its dependencies (a simulation: nothing is installed).
if command -v apt-get >/dev/null; then
  apt-get install -s -qq "$deb" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log" >&2; fail "apt-get install -s cannot install the package"; }
  echo "apt-get install -s: the dependencies resolve"
fi

# The programs from the unpacked package.
root=$scratch/root
dpkg -x "$deb" "$root"

# The copyright file grants the licence of LICENSE word for word, and the
# changelog is signed by the package's maintainer.
copyright=$root/usr/share/doc/tavix/copyright
grep -qx 'License: Expat' "$copyright" || fail "the copyright file names no Expat (MIT) licence"
diff <(sed -n '/^Permission/,$p' "$source_dir/LICENSE") \
     <(sed -n '/^License: Expat$/,/^[^ ]/{/^ /p}' "$copyright" | sed 's/^ //; s/^\.$//') >&2 ||
  fail "the licence in the copyright file is not that of LICENSE (< LICENSE, > copyright)"
signed=$(gzip -dc "$root/usr/share/doc/tavix/changelog.gz" | sed -n 's/^ -- \(.*>\)  .*/\1/p')
[[ $signed == "$(field Maintainer)" ]] || fail "the changelog is signed by \"$signed\""
echo "copyright: the licence of LICENSE; changelog signed by $signed"

# Each program as Debian's hardening flags build it: position-independent,
# its relocations read-only (relro) and all bound at start (bindnow), its
# stack guarded.
if ((hardened)); then
  for program in "$root"/usr/bin/*; do
    name=$(basename "$program")
    # Read whole first: grep -q would stop readelf early, a failure under pipefail.
    elf=$(readelf -hldW --dyn-syms "$program")
    grep -q 'Type: *DYN' <<<"$elf" || fail "$name is not position-independent"
    grep -q GNU_RELRO <<<"$elf" || fail "$name has no relro segment"
    grep -q 'FLAGS.*BIND_NOW' <<<"$elf" || fail "$name is not bound now"
    grep -q ' __stack_chk_fail' <<<"$elf" || fail "$name has no stack protector"
  done
  echo "hardened: PIE, relro, bindnow and stack protector in $(ls "$root/usr/bin" | tr '\n' ' ')"
else
  echo "hardening not checked: a $(cache_value CMAKE_BUILD_TYPE) build, KIT_HARDENING" \
    "$(cache_value KIT_HARDENING), dpkg-buildflags $(command -v dpkg-buildflags || echo absent)"
fi

mkdir -p "$scratch/work" "$scratch/empty"
cp "$source_dir/samples/sample.log" "$scratch/work/"
cd "$scratch/work"
"$root/usr/bin/tavixdmp" --version | grep -q '^tavixdmp ' || fail "tavixdmp --version"
"$root/usr/bin/tavixdmp" sample.log >dump.txt 2>/dev/null || fail "packaged tavixdmp: exit $?"
PATH=$scratch/empty "$root/usr/bin/tavixrpt" sample.log >report.txt 2>err.txt ||
  fail "packaged tavixrpt: exit $?: $(cat err.txt)"
grep -q '^Total ' report.txt || fail "packaged tavixrpt made no summary"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  MANWIDTH=80 man -l "$page" >/dev/null 2>&1 || fail "man -l $page"
done
echo "the programs and man pages work from the unpacked package"
