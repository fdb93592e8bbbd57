# Sourced by the benchmark scripts: one timed run, and the figures read from
# the runs' table ($scratch/raw.tsv, a row per repetition, tab-separated).
# A script sets bin (the built programs) and scratch before it calls them.

# timed OUT COMMAND...: COMMAND's standard output into OUT, through
# run_timed; prints "seconds maxrss_kib". Exit 0, or 4 (some elapsed time
# not established: the dumper's usual end on generated logs); any other
# ends the script.
timed() {
  local out="$1"; shift
  local line
  line=$("$bin/run_timed" "$out" "$@")
  set -- $line
  if [ "$3" != 0 ] && [ "$3" != 4 ]; then echo "run failed (exit $3): $*" >&2; exit 1; fi
  echo "$1 $2"
}

# measured OUT COMMAND...: the same, with the peak RSS of the whole process
# tree (tavixrpt and its dumpers together); exit 0 only.
measured() {
  local out="$1"; shift
  local line
  line=$(python3 "$root/bench/run_tree_rss.py" "$out" "$@")
  set -- $line
  if [ "$3" != 0 ]; then echo "run failed (exit $3): $*" >&2; exit 1; fi
  echo "$1 $2"
}

median() { sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
# The median of column N of the runs' table; of the ratio of two columns.
column_median() { cut -f"$1" "$scratch/raw.tsv" | median; }
ratio_median() { awk -F'\t' -v a="$1" -v b="$2" '{print $a / $b}' "$scratch/raw.tsv" | median; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN {print (v <= t) ? "met" : "**missed**"}'; }
