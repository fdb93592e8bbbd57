#!/usr/bin/env bash
# Reports over many PCs: 200 logs of 50,000 records each (make_log
# realistic, seeds 1 to 200: 10M records; every log covers the same days
# with the same ten accounts, so the overlaps are many) imported into a new
# database one log at a time (--jobs 1) and, into another new one, as
# --import-args says (default --jobs 4); then from that database
# `--all --report overlaps` (text) and `--all --by pc` (the summary), all
# --reps times in turn: wall time and peak RSS of each, and the reports'
# times as shares of the second import's.
#
#   bash bench/run_overlaps_bench.sh [--reps N] [--logs N] [--records N]
#                                    [--import-args "ARGS"] [--scratch DIR]
#
# Targets: the overlaps report at most 0.2 x that import, the summary by
# PC at most 0.05 x. Builds the tree in Release in the scratch folder
# (default /tmp/kit-overlaps-bench); nothing goes into the repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=3
logs=200
records=50000
import_args="--jobs 4"
scratch=/tmp/kit-overlaps-bench
while (($#)); do
  case "$1" in
    --reps) reps="$2"; shift ;;
    --logs) logs="$2"; shift ;;
    --records) records="$2"; shift ;;
    --import-args) import_args="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    *) echo "usage: $0 [--reps N] [--logs N] [--records N] [--import-args ARGS] [--scratch DIR]" >&2
       exit 2 ;;
  esac
  shift
done
mkdir -p "$scratch/logs"

cmake -S "$root" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DKIT_BUILD_TESTS=OFF \
  >"$scratch/build.log" 2>&1 &&
  cmake --build "$scratch/build" -j4 --target tavixdmp tavixrpt make_log run_timed \
    >>"$scratch/build.log" 2>&1 ||
  { echo "cannot build (see $scratch/build.log)" >&2; exit 2; }
bin="$scratch/build/bin"
source "$root/bench/bench_lib.sh"

names=()
for ((i = 1; i <= logs; i++)); do
  name=$(printf 'PC%03d.LOG' "$i")
  names+=("$name")
  [ -f "$scratch/logs/$name" ] ||
    "$bin/make_log" --shape realistic --records "$records" --seed "$i" --out "$scratch/logs/$name"
done

load_before=$(cut -d' ' -f1 /proc/loadavg)

# One timed run in the logs' folder (the logs are named as they lie there).
timed_in_logs() { (cd "$scratch/logs" && timed "$@"); }

# Each run imports the logs into new databases and then makes the reports
# from the second, so that the times of a run meet the same load of the
# machine.
db="$scratch/bench.db"
serial_db="$scratch/serial.db"
read -r -a extra <<<"$import_args"
share() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }
: >"$scratch/raw.tsv"
for ((i = 1; i <= reps; i++)); do
  rm -f "$db" "$db-wal" "$db-shm" "$serial_db" "$serial_db-wal" "$serial_db-shm"
  read -r serial_s serial_rss < <(timed_in_logs "$scratch/serial.txt" "$bin/tavixrpt" \
                                    --db "$serial_db" --jobs 1 "${names[@]}")
  read -r import_s import_rss < <(timed_in_logs "$scratch/import.txt" "$bin/tavixrpt" --db "$db" \
                                    "${extra[@]}" "${names[@]}")
  read -r s rss < <(timed_in_logs "$scratch/overlaps.txt" "$bin/tavixrpt" --db "$db" --all \
                      --report overlaps)
  read -r pc_s pc_rss < <(timed_in_logs "$scratch/by_pc.txt" "$bin/tavixrpt" --db "$db" --all \
                            --by pc)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$import_s" "$import_rss" "$s" "$rss" \
    "$(share "$s" "$import_s")" "$serial_s" "$serial_rss" "$pc_s" "$pc_rss" \
    "$(share "$pc_s" "$import_s")" >>"$scratch/raw.tsv"
done
rm -f "$serial_db" "$serial_db-wal" "$serial_db-shm"

col() { column_median "$1"; }
import_s=$(col 1)
import_rss=$(col 2)
over_s=$(col 3)
over_rss=$(col 4)
ratio=$(col 5)
serial_s=$(col 6)
serial_rss=$(col 7)
pc_s=$(col 8)
pc_rss=$(col 9)
pc_ratio=$(col 10)
total=$(grep '^Total ' "$scratch/overlaps.txt" | tr -s ' ')

echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC, nproc $(nproc), load $load_before before and" \
     "$(cut -d' ' -f1 /proc/loadavg) after, $reps runs each, medians"
echo "(the ratios: the medians of the runs' own);"
echo "$logs logs of $records records (make_log realistic, seeds 1 to $logs)," \
     "$(du -sb "$scratch/logs" | cut -f1) bytes; database $(stat -c %s "$db") bytes."
echo "Report: $(wc -l <"$scratch/overlaps.txt") lines, ${total:-no total line}" \
     "(overlaps, their minutes)."
echo
echo "| run | s | MiB |"
echo "|---|---:|---:|"
echo "| import and summary, new database (--jobs 1) | $serial_s | $(mib "$serial_rss") |"
echo "| import and summary, new database${import_args:+ ($import_args)} | $import_s | $(mib "$import_rss") |"
echo "| --all --report overlaps | $over_s | $(mib "$over_rss") |"
echo "| --all --by pc | $pc_s | $(mib "$pc_rss") |"
echo
echo "| target | measured | |"
echo "|---|---|---|"
echo "| overlaps <= 0.2 x the import${import_args:+ ($import_args)} | x$ratio | $(verdict "$ratio" 0.2) |"
echo "| --by pc <= 0.05 x the import${import_args:+ ($import_args)} | x$pc_ratio | $(verdict "$pc_ratio" 0.05) |"
