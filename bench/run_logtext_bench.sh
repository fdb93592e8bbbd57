#!/usr/bin/env bash
# Times tavixlog's text and build against the dumper on realistic logs and
# prints a Markdown table of medians.
#
#   bash bench/run_logtext_bench.sh [--quick] [--big] [--reps N]
#                                   [--build-dir DIR] [--scratch DIR]
#
# For each log (realistic, 100k and 1M records; --big adds 10M, --quick only
# 100k): `tavixdmp LOG`, `tavixlog text LOG` and `tavixlog build TEXT -o OUT`
# run alternately, REPS times each (default 5), with standard output to a
# file. The ratios are the medians of the per-repetition ratios to the
# dumper's time; the target is at most 2 for both. Peak RSS is each tool's
# largest ru_maxrss: flat from one log size to the next means constant
# memory. The round trip is checked with cmp once per log.
#
# Logs, texts and outputs stay in the scratch directory (default
# /tmp/kit-bench-logtext), never in the repository.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$repo/build-bench
scratch=/tmp/kit-bench-logtext
reps=5
sizes=(100000 1000000)

while (($#)); do
  case $1 in
    --quick) sizes=(100000); reps=3 ;;
    --big) sizes=(100000 1000000 10000000) ;;
    --reps) reps=$2; shift ;;
    --build-dir) build_dir=$2; shift ;;
    --scratch) scratch=$2; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "run_logtext_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

commit=$(git -C "$repo" log -1 --format=%h -- logtext dumper 2>/dev/null || echo unknown)
cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DKIT_BUILD_TESTS=OFF -DKIT_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j 6 --target tavixdmp tavixlog make_log run_timed >/dev/null

# Wherever the build puts its executables.
find_tool() {
  local found
  found=$(find "$build_dir" -type f -name "$1" -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)
  [[ -n $found ]] || { echo "run_logtext_bench.sh: $1 not built" >&2; exit 1; }
  echo "$found"
}
dumper=$(find_tool tavixdmp)
tavixlog=$(find_tool tavixlog)
make_log=$(find_tool make_log)
run_timed=$(find_tool run_timed)

mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
cd "$scratch"
raw=$scratch/raw.tsv
: >"$raw"

fail() { echo "run_logtext_bench.sh: $*" >&2; exit 1; }

# One timed run: appends "records rep tool seconds rss" and checks the exit code.
timed() {
  local records=$1 rep=$2 tool=$3 sink=$4 expect=$5; shift 5
  local line
  line=$("$run_timed" "$sink" "$@")
  read -r seconds rss code <<<"$line"
  ((code == expect)) || fail "$tool on $records records: exit $code, expected $expect"
  printf '%s\t%s\t%s\t%s\t%s\n' "$records" "$rep" "$tool" "$seconds" "$rss" >>"$raw"
}

for records in "${sizes[@]}"; do
  log=$scratch/realistic-$records.log
  text=$scratch/realistic-$records.txt
  "$make_log" --shape realistic --records "$records" --seed 1 --out "$log"
  set +e
  "$dumper" "$log" >/dev/null 2>&1 </dev/null
  dump_exit=$?
  set -e
  "$tavixlog" text "$log" >"$text"
  rm -f "$scratch/back.log"
  "$tavixlog" build "$text" -o "$scratch/back.log"
  cmp "$log" "$scratch/back.log" || fail "round trip of $records records differs"
  echo "== $records records: $(stat -c %s "$log") log bytes, $(stat -c %s "$text") text bytes" >&2
  for ((rep = 1; rep <= reps; ++rep)); do
    timed "$records" "$rep" tavixdmp "$scratch/out.txt" "$dump_exit" "$dumper" "$log"
    timed "$records" "$rep" text "$scratch/out.txt" 0 "$tavixlog" text "$log"
    timed "$records" "$rep" build /dev/null 0 "$tavixlog" build "$text" -o "$scratch/back.log" --force
  done
  rm -f "$scratch/out.txt" "$scratch/back.log"
done

awk -F'\t' -v when="$(date -u '+%Y-%m-%d %H:%M UTC')" -v nproc="$(nproc)" \
  -v commit="$commit" '
function median(list,   n, a, i, j, t) {
  n = split(list, a, " ")
  for (i = 2; i <= n; ++i) {
    t = a[i] + 0
    for (j = i - 1; j >= 1 && a[j] + 0 > t; --j) a[j + 1] = a[j]
    a[j + 1] = t
  }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
  if (!($1 in seen)) { seen[$1] = 1; order[++count] = $1 }
  times[$1, $3] = times[$1, $3] " " $4
  of[$1, $2, $3] = $4
  if ($5 + 0 > rss[$1, $3] + 0) rss[$1, $3] = $5
  if ($2 + 0 > reps[$1] + 0) reps[$1] = $2 + 0
}
END {
  printf "Measured %s (nproc %s), logtext/ and dumper/ at commit %s; standard output to a file.\n\n", when, nproc, commit
  print "| records | runs | tavixdmp s | text s | text ratio | build s | build ratio | RSS MiB dmp / text / build |"
  print "|---:|---:|---:|---:|---:|---:|---:|---|"
  missed = 0
  for (k = 1; k <= count; ++k) {
    r = order[k]
    tr = ""; br = ""
    for (i = 1; i <= reps[r]; ++i) {
      tr = tr " " of[r, i, "text"] / of[r, i, "tavixdmp"]
      br = br " " of[r, i, "build"] / of[r, i, "tavixdmp"]
    }
    t = median(tr); b = median(br)
    if (t > 2 || b > 2) missed = 1
    printf "| %d | %d | %.3f | %.3f | %.2f | %.3f | %.2f | %.1f / %.1f / %.1f |\n", r, reps[r],
      median(times[r, "tavixdmp"]), median(times[r, "text"]), t, median(times[r, "build"]), b,
      rss[r, "tavixdmp"] / 1024, rss[r, "text"] / 1024, rss[r, "build"] / 1024
  }
  printf "\nTarget: text and build each at most 2 x the dumper: %s.\n", missed ? "**missed**" : "met"
}' "$raw"
