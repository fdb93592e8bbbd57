#!/usr/bin/env bash
# The summary by period of a realistic log (1M records by default): text
# --by day, week and month, and the detailed report, with this tree's
# tavixrpt and another commit's (default d7e3738, before the summary's
# groups were streamed) side by side, run alternately in one loop: wall time
# and peak RSS of each. The log is stored before the loop, each tree in a
# database of its own; each run then reports on it naming the log (hashed,
# found unchanged), and the two trees' reports must be the same.
#
#   bash bench/run_period_bench.sh [--reps N] [--records N] [--base COMMIT]
#                                  [--scratch DIR]
#
# Target: this tree no slower than the base in any row. Builds both trees
# in Release in the scratch folder (default /tmp/kit-period-bench); nothing
# goes into the repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=5
records=1000000
base_commit=d7e3738
scratch=/tmp/kit-period-bench
while (($#)); do
  case "$1" in
    --reps) reps="$2"; shift ;;
    --records) records="$2"; shift ;;
    --base) base_commit="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    *) echo "usage: $0 [--reps N] [--records N] [--base COMMIT] [--scratch DIR]" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$scratch"

source "$root/bench/two_trees.sh"
build_both_trees

log="$scratch/realistic-$records.log"
[ -f "$log" ] || "$bin/make_log" --shape realistic --records "$records" --out "$log"

rpt_of() { if [ "$1" = base ]; then echo "$scratch/base-build/bin/tavixrpt"; else echo "$bin/tavixrpt"; fi; }

for tree in base new; do
  rm -f "$scratch/$tree.db" "$scratch/$tree.db-wal" "$scratch/$tree.db-shm"
  timed /dev/null "$(rpt_of "$tree")" --db "$scratch/$tree.db" "$log" >/dev/null
done

kinds=(day week month detailed)
options_of() {
  case "$1" in
    detailed) echo "--report detailed" ;;
    *) echo "--by $1" ;;
  esac
}

: >"$scratch/raw.tsv"
for ((i = 1; i <= reps; i++)); do
  for kind in "${kinds[@]}"; do
    read -r -a options <<<"$(options_of "$kind")"
    for tree in base new; do
      read -r s rss < <(timed "$scratch/$tree.$kind" "$(rpt_of "$tree")" --db "$scratch/$tree.db" \
                          "${options[@]}" "$log")
      printf '%s\t%s\t%s\t%s\n' "$kind" "$tree" "$s" "$rss" >>"$scratch/raw.tsv"
    done
    if ! cmp -s "$scratch/base.$kind" "$scratch/new.$kind"; then
      echo "the $kind reports of the two trees differ" >&2
      exit 1
    fi
  done
done


echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC, nproc $(nproc), $reps runs each, medians;"
echo "realistic log of $records records ($(stat -c %s "$log") bytes), base $base_commit."
echo
echo "| report | base s | base MiB | this s | this MiB | this / base |"
echo "|---|---:|---:|---:|---:|---:|"
for kind in "${kinds[@]}"; do
  bs=$(col "$kind" base 3) ns=$(col "$kind" new 3)
  echo "| $(options_of "$kind") | $bs | $(mib "$(col "$kind" base 4)") | $ns |" \
       "$(mib "$(col "$kind" new 4)") | x$(awk -v a="$ns" -v b="$bs" 'BEGIN {printf "%.2f", a / b}') |"
done
