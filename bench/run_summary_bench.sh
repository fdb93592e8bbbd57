#!/usr/bin/env bash
# The summary of a log of many accounts: 100k accounts of 3 records each
# (I, P, D: 300k records), in every format (and text sorted and cut to 10),
# against the dumper on that log, all run alternately in one loop: wall time
# and peak RSS of each, with this tree's tavixrpt and another commit's
# (default 21a4e3a, which held every account in memory) side by side. The
# log is stored before the loop, each tree in a database of its own; each
# run then reports on it as a person would, naming the log (hashed, found
# unchanged).
#
#   bash bench/run_summary_bench.sh [--reps N] [--accounts N] [--base COMMIT]
#                                   [--scratch DIR]
#
# Targets: every format at most 64 MiB peak RSS and at most 3 x the dumper's
# time. Builds both trees in Release in the scratch folder (default
# /tmp/kit-summary-bench); nothing goes into the repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=5
accounts=100000
base_commit=21a4e3a
scratch=/tmp/kit-summary-bench
while (($#)); do
  case "$1" in
    --reps) reps="$2"; shift ;;
    --accounts) accounts="$2"; shift ;;
    --base) base_commit="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    *) echo "usage: $0 [--reps N] [--accounts N] [--base COMMIT] [--scratch DIR]" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$scratch"

source "$root/bench/two_trees.sh"
build_both_trees
old_rpt="$scratch/base-build/bin/tavixrpt"
new_rpt="$bin/tavixrpt"

records=$((accounts * 3))
log="$scratch/accounts-$records.log"
[ -f "$log" ] || "$bin/make_log" --shape accounts --records "$records" --per-account 3 --out "$log"

# The import on a new database, once each: for the record, not a target.
for tree in old new; do
  rpt=$old_rpt
  [ "$tree" = new ] && rpt=$new_rpt
  rm -f "$scratch/$tree.db" "$scratch/$tree.db-wal" "$scratch/$tree.db-shm"
  read -r s rss < <(timed "$scratch/$tree.import" "$rpt" --db "$scratch/$tree.db" "$log")
  printf '%s\t%s\t%s\n' "$tree" "$s" "$rss" >"$scratch/$tree.first"
done

kinds=(text csv json jsonl html xlsx top10)
options_of() {
  case "$1" in
    top10) echo "--sort hours --top 10" ;;
    *) echo "--format $1" ;;
  esac
}

: >"$scratch/raw.tsv"
for ((i = 1; i <= reps; i++)); do
  read -r s rss < <(timed "$scratch/dump.txt" "$bin/tavixdmp" "$log")
  printf 'dump\t-\t%s\t%s\n' "$s" "$rss" >>"$scratch/raw.tsv"
  for kind in "${kinds[@]}"; do
    read -r -a options <<<"$(options_of "$kind")"
    for tree in old new; do
      rpt=$old_rpt
      [ "$tree" = new ] && rpt=$new_rpt
      read -r s rss < <(timed "$scratch/$tree.$kind" "$rpt" --db "$scratch/$tree.db" \
                          "${options[@]}" "$log")
      printf '%s\t%s\t%s\t%s\n' "$kind" "$tree" "$s" "$rss" >>"$scratch/raw.tsv"
    done
    # The same report from both trees, but for the users chart of the html
    # page (now its 15 users of most hours and one bar for the rest); of a
    # workbook its sheets (its properties hold the time it was made).
    if [ "$kind" = xlsx ]; then
      if ! cmp -s <(unzip -p "$scratch/old.xlsx" 'xl/worksheets/*') \
                  <(unzip -p "$scratch/new.xlsx" 'xl/worksheets/*'); then
        echo "the xlsx reports of the two trees differ" >&2
        exit 1
      fi
    elif [ "$kind" != html ] && ! cmp -s "$scratch/old.$kind" "$scratch/new.$kind"; then
      echo "the $kind reports of the two trees differ" >&2
      exit 1
    fi
  done
done

dump_s=$(col dump - 3)

echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC, nproc $(nproc), $reps runs each, medians;"
echo "$accounts accounts, $records records ($(stat -c %s "$log") bytes), base $base_commit."
echo
echo "| run | base s | base MiB | this s | this MiB | this / dump |"
echo "|---|---:|---:|---:|---:|---:|"
echo "| tavixdmp LOG > file | | | $dump_s | $(mib "$(col dump - 4)") | |"
worst_ratio=0 worst_rss=0
for kind in "${kinds[@]}"; do
  os=$(col "$kind" old 3) orss=$(col "$kind" old 4)
  ns=$(col "$kind" new 3) nrss=$(col "$kind" new 4)
  ratio=$(awk -v a="$ns" -v b="$dump_s" 'BEGIN {printf "%.2f", a / b}')
  worst_ratio=$(awk -v a="$worst_ratio" -v b="$ratio" 'BEGIN {print (b > a) ? b : a}')
  worst_rss=$(awk -v a="$worst_rss" -v b="$(mib "$nrss")" 'BEGIN {print (b > a) ? b : a}')
  echo "| summary $(options_of "$kind") | $os | $(mib "$orss") | $ns | $(mib "$nrss") | x$ratio |"
done
read -r _ os orss <"$scratch/old.first"
read -r _ ns nrss <"$scratch/new.first"
echo "| import and text summary, new database (once) | $os | $(mib "$orss") | $ns | $(mib "$nrss") |" \
     "x$(awk -v a="$ns" -v b="$dump_s" 'BEGIN {printf "%.2f", a / b}') |"
echo
echo "| target | measured | |"
echo "|---|---|---|"
echo "| every format <= 64 MiB peak RSS | $worst_rss MiB | $(verdict "$worst_rss" 64) |"
echo "| every format <= 3 x the dumper | x$worst_ratio | $(verdict "$worst_ratio" 3) |"
