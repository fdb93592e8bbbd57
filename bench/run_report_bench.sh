#!/usr/bin/env bash
# Measures tavixrpt against tavixdmp LOG > file on the same logs, run
# alternately: a summary on a new database, the same summary again on the
# unchanged log, a summary over many accounts; the peak RSS of every report
# kind; the database's size per million records.
#
#   bash bench/run_report_bench.sh [--quick] [--reps N] [--build-dir DIR] [--scratch DIR]
#
# --quick: smaller logs (100k and 1M records instead of 1M and 10M), 3 runs.
# Logs, dumps, reports and databases go to the scratch folder (default
# /tmp/kit-report-bench), never into the repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
reps=5
build="$root/build-bench"
scratch=/tmp/kit-report-bench
while (($#)); do
  case "$1" in
    --quick) quick=1; reps=3 ;;
    --reps) reps="$2"; shift ;;
    --build-dir) build="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    *) echo "usage: $0 [--quick] [--reps N] [--build-dir DIR] [--scratch DIR]" >&2; exit 2 ;;
  esac
  shift
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j6 --target tavixdmp tavixrpt make_log run_timed >/dev/null
bin="$build/bin"
mkdir -p "$scratch"

if ((quick)); then
  big=100000; huge=1000000
else
  big=1000000; huge=10000000
fi
accounts=200000  # 2,000 accounts of 100 records each

log_of() {  # shape records -> path, made once
  local path="$scratch/$1-$2.log"
  [ -f "$path" ] || "$bin/make_log" --shape "$1" --records "$2" --out "$path"
  echo "$path"
}

source "$root/bench/bench_lib.sh"

realistic=$(log_of realistic "$big")
many=$(log_of accounts "$accounts")
db="$scratch/bench.db"
: > "$scratch/raw.tsv"

for ((i = 1; i <= reps; i++)); do
  read -r dump_s _ < <(timed "$scratch/dump.txt" "$bin/tavixdmp" "$realistic")
  rm -f "$db" "$db-wal" "$db-shm"
  read -r new_s new_rss < <(timed "$scratch/report.txt" "$bin/tavixrpt" --db "$db" "$realistic")
  read -r again_s _ < <(timed "$scratch/report2.txt" "$bin/tavixrpt" --db "$db" "$realistic")
  cmp -s "$scratch/report.txt" "$scratch/report2.txt" || { echo "the second report differs" >&2; exit 1; }
  read -r adump_s _ < <(timed "$scratch/dump.txt" "$bin/tavixdmp" "$many")
  rm -f "$db.acc" "$db.acc-wal" "$db.acc-shm"
  read -r acc_s _ < <(timed "$scratch/report.txt" "$bin/tavixrpt" --db "$db.acc" "$many")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$dump_s" "$new_s" "$again_s" "$adump_s" "$acc_s" "$new_rss" \
    >> "$scratch/raw.tsv"
done

dump_med=$(column_median 1); new_med=$(column_median 2); again_med=$(column_median 3)
adump_med=$(column_median 4); acc_med=$(column_median 5)
new_ratio=$(ratio_median 2 1); again_ratio=$(ratio_median 3 2); acc_ratio=$(ratio_median 5 4)
db_bytes=$(stat -c %s "$db")

# Peak RSS of each report kind at both sizes: the summary on a new database
# (import included), the detailed and dump reports on the imported log.
rss_rows=""
worst_rss=0
for n in "$big" "$huge"; do
  log=$(log_of realistic "$n")
  rdb="$scratch/rss-$n.db"
  rm -f "$rdb" "$rdb-wal" "$rdb-shm"
  for kind in summary detailed dump; do
    read -r s rss < <(timed /dev/null "$bin/tavixrpt" --db "$rdb" --report "$kind" "$log")
    mib=$(mib "$rss")
    rss_rows+="| realistic $n | $kind | $s | $mib |"$'\n'
    worst_rss=$(awk -v a="$worst_rss" -v b="$mib" 'BEGIN {print (b > a) ? b : a}')
  done
  size=$(stat -c %s "$rdb")
  rss_rows+="| realistic $n | database | | $(awk -v b="$size" 'BEGIN {printf "%.1f MB", b / 1e6}') |"$'\n'
done

echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC, nproc $(nproc), $reps runs each, medians."
echo
echo "| run | seconds | |"
echo "|---|---:|---|"
echo "| tavixdmp realistic-$big > file | $dump_med | |"
echo "| tavixrpt summary, new database | $new_med | x$new_ratio of the dump |"
echo "| tavixrpt summary again, unchanged log | $again_med | x$again_ratio of the first |"
echo "| tavixdmp accounts-$accounts > file | $adump_med | |"
echo "| tavixrpt summary, 2,000 accounts x 100 | $acc_med | x$acc_ratio of the dump |"
echo
echo "| log | report | seconds | peak RSS MiB |"
echo "|---|---|---:|---:|"
printf '%s' "$rss_rows"
echo
per_million=$(awk -v b="$db_bytes" -v n="$big" 'BEGIN {printf "%.1f", b / n}')
echo "| target | measured | |"
echo "|---|---|---|"
echo "| summary, new database <= 2 x dump | x$new_ratio | $(verdict "$new_ratio" 2) |"
echo "| summary again <= 0.25 x first | x$again_ratio | $(verdict "$again_ratio" 0.25) |"
echo "| 2,000 accounts x 100 <= 3 x dump | x$acc_ratio | $(verdict "$acc_ratio" 3) |"
echo "| peak RSS <= 64 MiB, every kind, both sizes | $worst_rss MiB | $(verdict "$worst_rss" 64) |"
echo "| database size per million records | $per_million MB | |"
