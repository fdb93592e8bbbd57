#!/usr/bin/env bash
# Many logs into a new database at once: N logs (200) of R records (50,000)
# each, made by make_log with seeds 1..N, imported by one run of tavixrpt
# with --jobs 1 and with --jobs 4 into new databases, the two runs
# alternating, REPS times; the summaries of the two databases must be the
# same. The peak memory is that of the whole run: tavixrpt and its dumpers
# together, their resident sizes summed every 20 ms (run_tree_rss.py).
# Then one log changed (a byte in its middle) and the same N logs again
# with --jobs 4 into the database of the last run: only that log is dumped
# (its report heading says its content changed, and no other), in a
# fraction of the time. The two imports' summaries must be the same.
#
#   bash bench/run_import_bench.sh [--logs N] [--records R] [--reps REPS]
#                                  [--build-dir DIR] [--scratch DIR]
#
# Logs, reports and databases go to the scratch folder (default
# /tmp/kit-import-bench), never into the repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
logs=200
records=50000
reps=3
build="$root/build-bench"
scratch=/tmp/kit-import-bench
while (($#)); do
  case "$1" in
    --logs) logs="$2"; shift ;;
    --records) records="$2"; shift ;;
    --reps) reps="$2"; shift ;;
    --build-dir) build="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    *) echo "usage: $0 [--logs N] [--records R] [--reps REPS] [--build-dir DIR] [--scratch DIR]" >&2
       exit 2 ;;
  esac
  shift
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target tavixdmp tavixrpt make_log >/dev/null
bin="$build/bin"
mkdir -p "$scratch/logs"

names=()
for ((i = 1; i <= logs; i++)); do
  name=$(printf '%s/logs/PC%03d.LOG' "$scratch" "$i")
  [ -f "$name" ] || "$bin/make_log" --shape realistic --records "$records" --seed "$i" --out "$name"
  names+=("$name")
done
bytes=$(cat "${names[@]}" | wc -c)

source "$root/bench/bench_lib.sh"

: > "$scratch/raw.tsv"
for ((r = 1; r <= reps; r++)); do
  for jobs in 1 4; do
    db="$scratch/jobs$jobs.db"
    rm -f "$db" "$db-wal" "$db-shm"
    read -r seconds rss < <(measured "$scratch/jobs$jobs.txt" "$bin/tavixrpt" --db "$db" \
                            --jobs "$jobs" -- "${names[@]}")
    printf '%s\t%s\t%s\n' "$jobs" "$seconds" "$rss" >> "$scratch/raw.tsv"
  done
  # The whole of each database is compared in the suite (ParallelImport);
  # here the summary of all 200 logs.
  cmp -s "$scratch/jobs1.txt" "$scratch/jobs4.txt" ||
    { echo "the summaries of --jobs 1 and --jobs 4 differ" >&2; exit 1; }
done

of() { awk -F'\t' -v j="$1" -v c="$2" '$1 == j {print $c}' "$scratch/raw.tsv" | median; }
serial_s=$(of 1 2); parallel_s=$(of 4 2)
serial_rss=$(of 1 3); parallel_rss=$(of 4 3)
peak_rss=$(awk -F'\t' 'BEGIN {m = 0} $3 > m {m = $3} END {print m}' "$scratch/raw.tsv")
ratio=$(awk -v p="$parallel_s" -v s="$serial_s" 'BEGIN {printf "%.3f", p / s}')

# One log changed in place: the run over all of them dumps that one alone.
changed="${names[$((logs / 2))]}"
cp -p "$changed" "$scratch/original.log"
printf '\x7f' | dd of="$changed" bs=1 seek=$(( $(stat -c %s "$changed") / 2 )) conv=notrunc status=none
read -r again_s again_rss < <(measured "$scratch/again.txt" "$bin/tavixrpt" --db "$scratch/jobs4.db" \
                              --jobs 4 -- "${names[@]}")
cp -p "$scratch/original.log" "$changed"
rm -f "$scratch/original.log"
changed_notes=$(grep -c 'its content changed' "$scratch/again.txt" || true)
changed_named=$(grep -c "$(basename "$changed"): its content changed" "$scratch/again.txt" || true)

echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC, nproc $(nproc), $logs realistic logs of $records" \
  "records ($bytes bytes), $reps runs of each alternately, medians."
echo
echo "| run | seconds | peak RSS of the run (KiB) |"
echo "|---|---:|---:|"
echo "| --jobs 1, new database | $serial_s | $serial_rss |"
echo "| --jobs 4, new database | $parallel_s | $parallel_rss |"
echo "| --jobs 4 again, one log changed | $again_s | $again_rss |"
echo
echo "| target | measured | |"
echo "|---|---|---|"
echo "| --jobs 4 <= 0.35 x --jobs 1 | x$ratio | $(verdict "$ratio" 0.35) |"
echo "| peak RSS of any run <= 131072 KiB | $peak_rss | $(verdict "$peak_rss" 131072) |"
echo "| one log changed: only it imported anew | $changed_notes note(s), naming it: $changed_named |" \
  "$( [ "$changed_notes" = 1 ] && [ "$changed_named" = 1 ] && echo met || echo '**missed**') |"
