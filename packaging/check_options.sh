#!/usr/bin/env bash
# Each program's options are the same in its --help, its man page and the
# README: every option that the usage of --help or its option table (lines
# "  -x, --name ..." or "      --name ...") names is in the page's
# SYNOPSIS and, for a program whose page has an OPTIONS section, among the
# terms it explains there, and in the README's synopsis of that program
# (the first code block under "## Using PROGRAM"); and each of these names
# no option that --help does not. The dumper's switch letters and
# tavixlog's commands are held to the same: each in the usage, the page and
# the README.
#
#   packaging/check_options.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$(cd "${1:?usage: check_options.sh BUILD_DIR SOURCE_DIR}" && pwd)
source_dir=$(cd "${2:?usage: check_options.sh BUILD_DIR SOURCE_DIR}" && pwd)
command -v man >/dev/null || { echo "man is not installed (scripts/setup-tests.sh)" >&2; exit 1; }

failed=0
fail() { echo "check_options: $program: $*" >&2; failed=1; program_failed=1; }

# The options a text names, one a line, sorted: --word, and a lone -x
# (not the -C of Control-C, not -SWITCHES).
options_in() {
  grep -oP '(?<![\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?![\w-])' | sort -u || true
}
# The section of a man page rendered as plain ASCII on one long line a
# paragraph, so that no option is hyphenated or broken.
man_section() {
  MANWIDTH=1000 man -E ascii -l "$1" 2>/dev/null | sed -n "/^$2\$/,/^[A-Z]/{/^[A-Z]/!p}"
}
# The lines of the README from "## Using PROGRAM" to the next "## ".
readme_part() {
  sed -n "/^## Using $1\$/,/^## /{/^## /!p}" "$source_dir/README.md"
}
# "what" in a names both ways what b names (sorted lists).
compare() {
  local what=$1 a=$2 a_name=$3 b=$4 b_name=$5 missing extra
  missing=$(comm -23 <(echo "$a") <(echo "$b") | tr '\n' ' ')
  extra=$(comm -13 <(echo "$a") <(echo "$b") | tr '\n' ' ')
  [[ -z ${missing// } ]] || fail "$what of $a_name missing from $b_name: $missing"
  [[ -z ${extra// } ]] || fail "$what of $b_name not in $a_name: $extra"
}

for program in tavixdmp tavixrpt tavixlog; do
  program_failed=0
  page=$(find "$source_dir" \( -name 'build*' -o -name '.git' \) -prune -o \
              -type f -name "$program.1" -print | head -n 1)
  [[ -n $page ]] || { fail "no man page $program.1"; continue; }
  page=${page#"$source_dir"/}
  help=$("$build_dir/bin/$program" --help) || { fail "--help failed"; continue; }
  synopsis=$(man_section "$source_dir/$page" SYNOPSIS)
  readme=$(readme_part "$program")
  [[ -n $readme ]] || { fail "the README has no section \"## Using $program\""; continue; }
  readme_synopsis=$(awk '/^```/ { if (open) exit; open = 1; next } open' <<<"$readme")

  # The usage is the first paragraph of --help, with the lines of its
  # option table if it has one; the rest names no option they lack
  # (--name and -x are its words for any option).
  usage=$(sed '/^$/q' <<<"$help"; grep -E '^  (-[a-zA-Z], |    )--[a-z]' <<<"$help" || true)
  help_options=$(options_in <<<"$usage")
  [[ -n $help_options ]] || fail "the usage of --help names no option"
  beyond=$(comm -13 <(echo "$help_options") <(options_in <<<"$help" | grep -vx -e --name -e -x) |
           tr '\n' ' ')
  [[ -z ${beyond// } ]] || fail "--help explains options its usage lacks: $beyond"
  compare options "$help_options" "--help" "$(options_in <<<"$synopsis")" "$page SYNOPSIS"
  compare options "$help_options" "--help" "$(options_in <<<"$readme_synopsis")" \
    "the README's synopsis"
  # The terms of OPTIONS: its lines at the tag's indent that begin with -.
  explained=$(man_section "$source_dir/$page" OPTIONS |
              sed -nE 's/^       ((-[^ ]+ ?)+).*/\1/p' | options_in)
  if [[ -n $explained ]]; then
    compare options "$help_options" "--help" "$explained" "$page OPTIONS"
  fi

  # Switch letters: a usage line "  X  what it does".
  letters=$(sed -nE 's/^  ([A-Z])  .*/\1/p' <<<"$help" | sort -u)
  if [[ -n $letters ]]; then
    compare "switch letters" "$letters" "--help" \
      "$(man_section "$source_dir/$page" OPTIONS | sed -nE 's/^       ([A-Z]) .*/\1/p' | sort -u)" \
      "$page OPTIONS"
    compare "switch letters" "$letters" "--help" \
      "$(sed -nE 's/^\| ([A-Z]) \|.*/\1/p' <<<"$readme" | sort -u)" "the README's table"
  fi
  # Commands: a usage form "PROGRAM word ...".
  commands=$(sed -nE "s/^(usage: |Usage: | +)$program ([a-z]+)( .*|$)/\\2/p" <<<"$help" | sort -u)
  if [[ -n $commands ]]; then
    compare commands "$commands" "--help" \
      "$(sed -nE "s/^ *$program ([a-z]+)( .*|$)/\\1/p" <<<"$synopsis" | sort -u)" \
      "$page SYNOPSIS"
    compare commands "$commands" "--help" \
      "$(sed -nE "s/^$program ([a-z]+)( .*|$)/\\1/p" <<<"$readme_synopsis" | sort -u)" \
      "the README's synopsis"
  fi
  if ((!program_failed)); then
    echo "$program: $(wc -l <<<"$help_options") options${letters:+, switch letters" \
      "$(echo $letters)}${commands:+, commands $(echo $commands)}: --help, $page and the" \
      "README agree"
  fi
done
exit $failed
