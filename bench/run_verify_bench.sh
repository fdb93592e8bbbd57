#!/usr/bin/env bash
# Measures what the checked reading of the database costs: the summary,
# detailed and dump reports of a 1M-record log, by tavixrpt of a base
# commit (no page checks) and by this tree's, side by side in one run,
# alternately; each on a database of its own, the log imported once before
# (so every report reads a stored log: hashed, then read from the database).
# Also the first import of the log by each, and the same reports with --all
# (no log named: the database read alone).
#
#   bash bench/run_verify_bench.sh [--base REF] [--records N] [--reps N]
#                                  [--scratch DIR]
#
# --base: the commit to compare with (default: where this branch left
# main). Its tree is cloned into the scratch folder (default
# /tmp/kit-verify-bench) and built there; nothing is written into the
# repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
base_ref=""
records=1000000
reps=7
scratch=/tmp/kit-verify-bench
while (($#)); do
  case "$1" in
    --base) base_ref="$2"; shift ;;
    --records) records="$2"; shift ;;
    --reps) reps="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    *) echo "usage: $0 [--base REF] [--records N] [--reps N] [--scratch DIR]" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$base_ref" ] || base_ref=$(git -C "$root" merge-base HEAD main)
base_commit=$(git -C "$root" rev-parse --short "$base_ref")
mkdir -p "$scratch"

# This tree's build, Release.
cmake -S "$root" -B "$scratch/build-new" -DCMAKE_BUILD_TYPE=Release -DKIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$scratch/build-new" -j6 --target tavixdmp tavixrpt make_log run_timed >/dev/null
# The base commit's, from a clone of its own.
if [ ! -d "$scratch/base-src/.git" ]; then
  git clone -q "$root" "$scratch/base-src"
fi
git -C "$scratch/base-src" fetch -q "$root" "$base_ref" 2>/dev/null || true
git -C "$scratch/base-src" checkout -q --detach "$(git -C "$root" rev-parse "$base_ref")"
cmake -S "$scratch/base-src" -B "$scratch/build-base" -DCMAKE_BUILD_TYPE=Release \
  -DKIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$scratch/build-base" -j6 --target tavixdmp tavixrpt >/dev/null
new="$scratch/build-new/bin"
old="$scratch/build-base/bin"

log="$scratch/realistic-$records.log"
[ -f "$log" ] || "$new/make_log" --shape realistic --records "$records" --out "$log"

timed() {  # OUT PROGRAM ARGS... -> "seconds"
  local line
  line=$("$new/run_timed" "$@")
  set -- $line
  if [ "$3" != 0 ]; then echo "run failed (exit $3)" >&2; exit 1; fi
  echo "$1"
}
median() { sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

# The first import by each, alternately, on new databases.
: > "$scratch/import.tsv"
for ((i = 1; i <= 3; i++)); do
  for side in old new; do
    bin=$old; [ "$side" = new ] && bin=$new
    rm -f "$scratch/$side.db" "$scratch/$side.db-wal" "$scratch/$side.db-shm"
    s=$(timed "$scratch/$side-import.txt" "$bin/tavixrpt" --db "$scratch/$side.db" "$log")
    printf '%s\t%s\n' "$side" "$s" >> "$scratch/import.tsv"
  done
done
cmp -s "$scratch/old-import.txt" "$scratch/new-import.txt" ||
  { echo "the two builds' summaries differ" >&2; exit 1; }

rows=""
worst=0
for kind in summary detailed dump; do
  for target in named all; do
    : > "$scratch/pair.tsv"
    for ((i = 1; i <= reps; i++)); do
      line=""
      for side in old new; do
        bin=$old; [ "$side" = new ] && bin=$new
        args=(--db "$scratch/$side.db" --report "$kind")
        if [ "$target" = named ]; then args+=("$log"); else args+=(--all); fi
        s=$(timed "$scratch/$side-$kind.txt" "$bin/tavixrpt" "${args[@]}")
        line+="$s"$'\t'
      done
      printf '%s\n' "${line%$'\t'}" >> "$scratch/pair.tsv"
      cmp -s "$scratch/old-$kind.txt" "$scratch/new-$kind.txt" ||
        { echo "the two builds' $kind reports differ" >&2; exit 1; }
    done
    old_med=$(cut -f1 "$scratch/pair.tsv" | median)
    new_med=$(cut -f2 "$scratch/pair.tsv" | median)
    ratio=$(awk -F'\t' '{print $2 / $1}' "$scratch/pair.tsv" | median)
    cost=$(awk -v r="$ratio" 'BEGIN {printf "%+.1f %%", (r - 1) * 100}')
    what="$kind, the log named"; [ "$target" = all ] && what="$kind, --all"
    rows+="| $what | $old_med | $new_med | $cost |"$'\n'
    if [ "$target" = named ]; then
      worst=$(awk -v a="$worst" -v r="$ratio" 'BEGIN {print (r > a) ? r : a}')
    fi
  done
done
old_import=$(awk -F'\t' '$1 == "old" {print $2}' "$scratch/import.tsv" | median)
new_import=$(awk -F'\t' '$1 == "new" {print $2}' "$scratch/import.tsv" | median)
import_cost=$(awk -v a="$old_import" -v b="$new_import" 'BEGIN {printf "%+.1f %%", (b / a - 1) * 100}')

echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC, nproc $(nproc), realistic log of $records records,"
echo "$reps runs of each report per build, alternately; medians (the cost: the median of"
echo "the per-run ratios). Base: $base_commit (no page checks); new: this tree."
echo
echo "| report | base s | checked s | cost |"
echo "|---|---:|---:|---:|"
printf '%s' "$rows"
echo "| first import (3 runs) | $old_import | $new_import | $import_cost |"
echo
verdict=$(awk -v r="$worst" 'BEGIN {print (r <= 1.10) ? "met" : "**missed**"}')
echo "Checked reading, the log named, worst of the three: $(awk -v r="$worst" 'BEGIN {printf "%+.1f %%", (r - 1) * 100}') (target <= +10 %: $verdict)."
echo "Databases: base $(stat -c %s "$scratch/old.db") bytes, checked $(stat -c %s "$scratch/new.db") bytes."
