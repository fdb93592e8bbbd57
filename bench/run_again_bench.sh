#!/usr/bin/env bash
# The same report again on an unchanged log: tavixrpt's summary of a
# 1M-record log into a new database (dump and import), then the same summary
# again on the same log, which the second run hashes once more (its size and
# time are never taken for its content) and finds stored; the two runs
# alternate, N times. Then the log edited in place at the same size with its
# time put back: the next run must import it anew (a report of other
# figures), which shows that the second run really read the log.
#
#   bash bench/run_again_bench.sh [--reps N] [--records N] [--build-dir DIR] [--scratch DIR]
#
# Logs, reports and databases go to the scratch folder (default
# /tmp/kit-again-bench), never into the repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=7
records=1000000
build="$root/build-bench"
scratch=/tmp/kit-again-bench
while (($#)); do
  case "$1" in
    --reps) reps="$2"; shift ;;
    --records) records="$2"; shift ;;
    --build-dir) build="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    *) echo "usage: $0 [--reps N] [--records N] [--build-dir DIR] [--scratch DIR]" >&2; exit 2 ;;
  esac
  shift
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j6 --target tavixdmp tavixrpt make_log run_timed >/dev/null
bin="$build/bin"
mkdir -p "$scratch"

log="$scratch/realistic-$records.log"
[ -f "$log" ] || "$bin/make_log" --shape realistic --records "$records" --out "$log"
db="$scratch/again.db"

source "$root/bench/bench_lib.sh"

: > "$scratch/raw.tsv"
for ((i = 1; i <= reps; i++)); do
  rm -f "$db" "$db-wal" "$db-shm"
  read -r first_s _ < <(timed "$scratch/first.txt" "$bin/tavixrpt" --db "$db" "$log")
  read -r again_s _ < <(timed "$scratch/again.txt" "$bin/tavixrpt" --db "$db" "$log")
  cmp -s "$scratch/first.txt" "$scratch/again.txt" || { echo "the second report differs" >&2; exit 1; }
  read -r hash_s _ < <(timed "$scratch/hash.txt" "$(command -v sha256sum)" "$log")
  printf '%s\t%s\t%s\n' "$first_s" "$again_s" "$hash_s" >> "$scratch/raw.tsv"
done

first_med=$(column_median 1); again_med=$(column_median 2); hash_med=$(column_median 3)
again_ratio=$(ratio_median 2 1)

# The log edited in place (one byte in its middle), size and time put back:
# a run that trusted them would take the stored figures, as fast as the
# second run; a run that hashes imports it anew.
cp -p "$log" "$scratch/original.log"
printf '\x7f' | dd of="$log" bs=1 seek=$(( $(stat -c %s "$log") / 2 )) conv=notrunc status=none
touch -r "$scratch/original.log" "$log"
read -r edited_s _ < <(timed "$scratch/edited.txt" "$bin/tavixrpt" --db "$db" "$log")
cp -p "$scratch/original.log" "$log"
rm -f "$scratch/original.log"
edited_verdict=$(awk -v e="$edited_s" -v a="$again_med" 'BEGIN {
  print (e > 5 * a) ? "imported anew" : "**as fast as the second run: not hashed?**" }')

echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC, nproc $(nproc), realistic log of $records records" \
  "($(stat -c %s "$log") bytes), $reps runs each alternately, medians."
echo
echo "| run | seconds | |"
echo "|---|---:|---|"
echo "| tavixrpt summary, new database (dump and import) | $first_med | |"
echo "| tavixrpt summary again, unchanged log (hashed again) | $again_med | x$again_ratio of the first |"
echo "| sha256sum of the log alone | $hash_med | |"
echo "| the log edited in place, size and time put back | $edited_s | $edited_verdict |"
echo
echo "| target | measured | |"
echo "|---|---|---|"
echo "| summary again <= 0.25 x first, hashing the log | x$again_ratio | $(verdict "$again_ratio" 0.25) |"
