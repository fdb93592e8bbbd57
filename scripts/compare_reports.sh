#!/usr/bin/env bash
# Compares every report of a set of logs, byte for byte, between the
# tavixrpt built from a reference commit and the one of this tree: every
# kind, format, --by, --sort and --top, and a few selections, over the
# bundled samples, the office logs, generated logs and the report fuzzer's
# corpus. A change that is meant to leave the reports as they were passes it
# with no difference.
#
#   bash scripts/compare_reports.sh [--ref COMMIT] [--build-dir DIR]
#                                   [--scratch DIR] [--keep]
#
# --ref: the commit to compare with (default: main's merge base with HEAD,
# or HEAD~ when that is HEAD). The reference is built from a clean clone in
# the scratch folder; this tree's binaries come from --build-dir (default
# build/, built here). Prints each differing case, a count at the end, and
# exits 1 when any case differs. Everything it writes goes to the scratch
# folder (default: a new one under /tmp), removed at the end unless --keep.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ref=""
build="$root/build"
scratch=""
keep=0
while (($#)); do
  case "$1" in
    --ref) ref="$2"; shift ;;
    --build-dir) build="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    --keep) keep=1 ;;
    *) echo "usage: $0 [--ref COMMIT] [--build-dir DIR] [--scratch DIR] [--keep]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$ref" ]; then
  ref=$(git -C "$root" merge-base main HEAD 2>/dev/null || git -C "$root" rev-parse HEAD)
  [ "$ref" = "$(git -C "$root" rev-parse HEAD)" ] && ref=$(git -C "$root" rev-parse HEAD~)
fi
ref=$(git -C "$root" rev-parse "$ref")
[ -n "$scratch" ] || scratch=$(mktemp -d /tmp/kit-compare.XXXXXX)
mkdir -p "$scratch"
if ((!keep)); then trap 'rm -rf "$scratch"' EXIT; fi
jobs=$(nproc)

# The reference build is kept by commit, so a second comparison is quick.
ref_tree="$scratch/ref-${ref:0:12}"
if [ ! -x "$ref_tree/build/bin/tavixrpt" ]; then
  rm -rf "$ref_tree"
  git clone -q --no-hardlinks "$root" "$ref_tree"
  git -C "$ref_tree" checkout -q "$ref"
  cmake -S "$ref_tree" -B "$ref_tree/build" -DCMAKE_BUILD_TYPE=Release \
    -DKIT_BUILD_TESTS=OFF -DKIT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$ref_tree/build" -j "$jobs" --target tavixdmp tavixrpt >/dev/null
fi
cmake --build "$build" -j "$jobs" --target tavixdmp tavixrpt make_log >/dev/null

# The inputs: one folder of logs, laid out the same for both binaries so
# that the names in the reports' headings are the same.
inputs="$scratch/inputs"
if [ ! -d "$inputs" ]; then
  mkdir -p "$inputs/corpus"
  cp "$root/samples/sample.log" "$inputs/sample.log"
  cp "$root/samples/office/"*.LOG "$inputs/"
  "$build/bin/make_log" --shape realistic --records 20000 --seed 7 --out "$inputs/gen20k.log"
  "$build/bin/make_log" --shape accounts --records 20000 --seed 3 --out "$inputs/acct20k.log"
  # A report fuzzer input is one byte of settings, then the log.
  for f in "$root/fuzz/corpus-report_fuzzer/"*; do
    tail -c +2 "$f" >"$inputs/corpus/$(basename "$f").log"
  done
fi

# Each case: a name, then the arguments after the logs' names. The cases
# are the same for every set of logs.
cases=()
for kind in summary detailed dump; do
  for format in text csv json jsonl html; do
    cases+=("$kind-$format|--report $kind --format $format")
  done
done
for by in day week month year; do
  for format in text csv json html; do
    cases+=("by-$by-$format|--by $by --format $format")
  done
done
for sort in name hours keys runs; do
  cases+=("sort-$sort|--sort $sort --top 3")
  cases+=("sort-$sort-csv|--sort $sort --top 3 --format csv")
done
cases+=("cp850|--codepage 850")
cases+=("cp850-detailed-html|--codepage 850 --report detailed --format html")
cases+=("range|--from 1989-02-01 --to 1989-03-31")
cases+=("range-by-week-html|--from 1985-01-01 --to 1989-03-31 --by week --format html")
cases+=("user|--user 'M*'")
cases+=("program|--program '*.EXE' --report detailed")

# Runs one binary over one set of logs in every case, into WORK/SET/.
run_all() {  # bin_dir work_dir set_name log...
  local bin="$1" work="$2" set="$3"
  shift 3
  mkdir -p "$work/$set"
  local entry name args
  for entry in "${cases[@]}"; do
    name=${entry%%|*}
    args=${entry#*|}
    (cd "$work/in" && eval "\"$bin/tavixrpt\" --db \"db/$set.db\" $args -- $*" \
      >"$work/$set/$name.out" 2>"$work/$set/$name.err"; echo "exit $?" >>"$work/$set/$name.err")
  done
}

# The sets of logs: each sample alone, the office together, the generated
# logs, and each corpus log alone.
sets=("sample|sample.log" "office|ACCOUNTS.LOG MANAGER.LOG RECEPT.LOG"
      "gen20k|gen20k.log" "acct20k|acct20k.log")
for f in "$inputs/corpus/"*.log; do
  sets+=("corpus-$(basename "$f" .log)|corpus/$(basename "$f")")
done

compare_set() {  # entry
  local set=${1%%|*} logs=${1#*|}
  rm -rf "$scratch/ref/$set" "$scratch/new/$set" "$scratch/ref/in/db/$set.db"* \
    "$scratch/new/in/db/$set.db"*
  run_all "$ref_tree/build/bin" "$scratch/ref" "$set" $logs
  run_all "$build/bin" "$scratch/new" "$set" $logs
}

# Each binary reads its own copy of the inputs, by the same relative names,
# into a database of the same relative name.
for side in ref new; do
  rm -rf "$scratch/$side/in"
  mkdir -p "$scratch/$side"
  cp -r "$inputs" "$scratch/$side/in"
  mkdir -p "$scratch/$side/in/db"
done

running=0
for entry in "${sets[@]}"; do
  compare_set "$entry" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

differ=0
total=0
for entry in "${sets[@]}"; do
  set=${entry%%|*}
  for c in "${cases[@]}"; do
    name=${c%%|*}
    for part in out err; do
      total=$((total + 1))
      if ! cmp -s "$scratch/ref/$set/$name.$part" "$scratch/new/$set/$name.$part"; then
        differ=$((differ + 1))
        echo "differs: $set $name ($part)"
      fi
    done
  done
done
echo "$((total - differ)) same, $differ differ (reference ${ref:0:12})"
((differ == 0))
