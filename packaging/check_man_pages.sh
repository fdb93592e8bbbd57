#!/usr/bin/env bash
# Every man page in the source tree (a file named *.1 to *.8 outside the
# build trees) must pass `groff -man -ww -z` and, where mandoc is installed,
# `mandoc -T lint -W style` without a word, render with `man -l` without a
# warning, and have the sections a page of the kit has; the report's page
# names every message of the report's sources.
#
#   packaging/check_man_pages.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: check_man_pages.sh SOURCE_DIR}
cd "$source_dir"

mapfile -t pages < <(find . \( -name 'build*' -o -name '.git' -o -name '_CPack_Packages' \) \
  -prune -o -type f -name '*.[1-8]' -print | sort)
if ((${#pages[@]} == 0)); then
  echo "no man pages found under $source_dir" >&2
  exit 1
fi
for tool in groff man; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup-tests.sh)" >&2; exit 1; }
done

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# Every page has these, with the files it uses and every message it prints;
# the dumper's and the report's pages, whose programs take options rather
# than commands, an OPTIONS section as well.
sections=(NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" DIAGNOSTICS EXAMPLES "SEE ALSO")
option_sections=(OPTIONS)
failed=0
fail() { echo "$page: $*" >&2; failed=1; page_failed=1; }
for page in "${pages[@]}"; do
  page_failed=0
  out=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed"
  [[ -z $out ]] || fail "groff -man -ww -z:"$'\n'"$out"
  if command -v mandoc >/dev/null; then
    # -W style: a line too long for a terminal and the like count too.
    out=$(mandoc -T lint -W style "$page" 2>&1) || [[ -n $out ]] || out="mandoc failed"
    [[ -z $out ]] || fail "mandoc -T lint:"$'\n'"$out"
  fi
  # --warnings hands -ww to groff; the width keeps the rendering the same
  # everywhere.
  rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$errors") ||
    fail "man -l failed"
  err=$(cat "$errors")
  [[ -z $err ]] || fail "man -l:"$'\n'"$err"
  name=$(basename "$page"); name=${name%.*}
  wanted=("${sections[@]}")
  [[ $name == tavixdmp || $name == tavixrpt ]] && wanted+=("${option_sections[@]}")
  for section in "${wanted[@]}"; do
    grep -qx "$section" <<<"$rendered" || fail "no section $section"
  done
  grep -q "^       $name " <<<"$rendered" || fail "NAME does not begin with $name"
  # The report's page lists every message the program can print: each
  # message text in its sources (up to the first value put in) is in the
  # page's source, \- read as -.
  if [[ $name == tavixrpt ]]; then
    source_text=$(sed 's/\\-/-/g' "$page")
    while IFS= read -r message; do
      message=${message%"${message##*[! ]}"}
      grep -qF -- "$message" <<<"$source_text" || fail "DIAGNOSTICS lacks \"$message\""
    done < <(grep -ohE '"(cannot |no such |not a |option |unknown option|standard output is|tavixdmp |iconv |the dump (copy|ends|goes)|the database )[^"]*' $(find report -path report/tests -prune -o -name "*.cc" -print) |
             sed 's/^"//' | sort -u)
  fi
  ((page_failed)) || echo "$page: ok ($(wc -l <<<"$rendered") lines rendered)"
done
exit $failed
