#!/usr/bin/env bash
# `cmake --install --strip` into a fresh prefix installs each program of the
# kit, stripped, into bin/ and its man page into share/man/man1/, and
# nothing else; the installed programs work from there: tavixrpt finds the
# tavixdmp beside it with no tavixdmp on PATH, and man finds both pages
# under the prefix.
#
#   packaging/check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$(cd "${1:?usage: check_install.sh BUILD_DIR SOURCE_DIR}" && pwd)
source_dir=$(cd "${2:?usage: check_install.sh BUILD_DIR SOURCE_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "check_install: $*" >&2; exit 1; }

# As the README installs: --strip, as the Debian package strips.
cmake --install "$build_dir" --strip --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

# Only programs and their pages, and each program with its page.
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$scratch/files"
grep -vE '^(bin/[^/]+|share/man/man1/[^/]+\.1\.gz)$' "$scratch/files" &&
  fail "installed beyond bin/ and share/man/man1/ (above)"
programs=$(sed -n 's|^bin/||p' "$scratch/files")
for required in tavixdmp tavixrpt; do
  grep -qx "$required" <<<"$programs" || fail "$required not installed"
done
for program in $programs; do
  grep -qx "share/man/man1/$program.1.gz" "$scratch/files" || fail "$program has no man page"
  [[ -x $prefix/bin/$program ]] || fail "$program is not executable"
  # Stripped: no symbol table and no debugging sections (read whole, for
  # grep -q would stop readelf early, a failure under pipefail).
  sections=$(readelf -SW "$prefix/bin/$program")
  grep -qE ' \.(symtab|debug_[a-z]+) ' <<<"$sections" &&
    fail "$program is installed unstripped ($(stat -c %s "$prefix/bin/$program") bytes)"
done
grep -c . "$scratch/files" | xargs -I{} echo "installed {} files: $(tr '\n' ' ' <"$scratch/files")"

# The installed pages render, and man finds them under the prefix.
for page in "$prefix"/share/man/man1/*.1.gz; do
  err=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed"
  [[ -z $err ]] || fail "man -l $page: $err"
done
for program in $programs; do
  found=$(MANPATH=$prefix/share/man man -w "$program") || fail "man -w $program found nothing"
  [[ $found == "$prefix/share/man/man1/$program.1.gz" ]] || fail "man -w $program gave $found"
done

# The programs from the prefix, in a folder of their own, with a PATH that
# holds no tavixdmp: tavixrpt must use the one beside it.
work=$scratch/work
mkdir -p "$work" "$scratch/empty"
cp "$source_dir/samples/sample.log" "$work/"
cd "$work"
"$prefix/bin/tavixdmp" --version | grep -q '^tavixdmp ' || fail "tavixdmp --version"
"$prefix/bin/tavixdmp" sample.log -d >dump.txt 2>/dev/null || fail "installed tavixdmp: exit $?"
[[ -s dump.txt && -s tavixlog.dif ]] || fail "installed tavixdmp wrote no dump or no DIF file"
PATH=$scratch/empty "$prefix/bin/tavixrpt" sample.log >report.txt 2>err.txt ||
  fail "installed tavixrpt: exit $?: $(cat err.txt)"
grep -q '^Total ' report.txt || fail "installed tavixrpt made no summary"
echo "installed tavixrpt ran the installed tavixdmp beside it"
