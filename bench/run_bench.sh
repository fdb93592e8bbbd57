#!/usr/bin/env bash
# Benchmarks tavixdmp against the floor (one write() per dump line and
# nothing else) on big generated logs, and prints a Markdown table of medians.
#
#   bash bench/run_bench.sh [--quick] [--reps N] [--no-readme]
#                           [--build-dir DIR] [--scratch DIR]
#
# For every log: make the log, dump it once for the reference dump, then for
# each configuration (standard output to /dev/null or to a file, with or
# without the D flag) run tavixdmp and the floor on that same dump
# alternately, REPS times each. The ratio is the median of the per-pair
# ratios tavixdmp / floor, so slow spells of a shared machine hit both sides
# of a pair alike. A full run rewrites the table between the bench markers of
# docs/benchmarks.md; --quick (smaller logs, 3 repetitions) only prints it.
#
# Logs, the dumps, tavixlog.dif and the raw timings (raw.tsv) stay in the
# scratch directory (default /tmp/kit-bench), never in the repository.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$repo/build-bench
scratch=/tmp/kit-bench
quick=0
reps=""
update_readme=1

while (($#)); do
  case $1 in
    --quick) quick=1; update_readme=0 ;;
    --reps) reps=$2; shift ;;
    --no-readme) update_readme=0 ;;
    --build-dir) build_dir=$2; shift ;;
    --scratch) scratch=$2; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

# The dumper measured: the last commit that changed dumper/, taken before the
# build; uncommitted changes in dumper/ are built and measured too: say so.
commit=$(git -C "$repo" log -1 --format=%h -- dumper 2>/dev/null || echo unknown)
if [[ -n $(git -C "$repo" status --porcelain -- dumper 2>/dev/null) ]]; then
  commit="$commit with uncommitted changes"
fi

cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DKIT_BUILD_TESTS=OFF -DKIT_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)" \
  --target tavixdmp make_log write_floor run_timed >/dev/null

dumper=$build_dir/bin/tavixdmp
make_log=$build_dir/bin/make_log
floor=$build_dir/bin/write_floor
run_timed=$build_dir/bin/run_timed

mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
cd "$scratch"  # tavixlog.dif is written in the current directory
raw=$scratch/raw.tsv
: >"$raw"

# name shape records reps configs. Configs: n = stdout to /dev/null,
# f = stdout to a file, D suffix = with the D flag.
all_configs="n f nD fD"
if ((quick)); then
  logs=(
    "realistic-10k realistic 10000 3 $all_configs"
    "realistic-100k realistic 100000 3 $all_configs"
    "realistic-1M realistic 1000000 3 $all_configs"
    "i_then_pd-10k i_then_pd 20001 3 n nD"
    "i_then_pd-100k i_then_pd 200001 3 n nD"
    "p_then_i-10k p_then_i 10001 3 n nD"
    "p_then_i-100k p_then_i 100001 3 n nD"
    "s_only-10k s_only 10000 3 n nD"
    "s_only-100k s_only 100000 3 n nD"
    "zeros-10k zeros 10000 3 n nD"
    "zeros-100k zeros 100000 3 n nD"
  )
else
  # The 10M log runs to /dev/null only: its figures are time per record and
  # peak RSS, and a file sink would add minutes of page-cache writing.
  logs=(
    "realistic-10k realistic 10000 7 $all_configs"
    "realistic-100k realistic 100000 7 $all_configs"
    "realistic-1M realistic 1000000 5 $all_configs"
    "realistic-10M realistic 10000000 3 n nD"
    "i_then_pd-100k i_then_pd 200001 5 $all_configs"
    "i_then_pd-1M i_then_pd 2000001 3 $all_configs"
    "p_then_i-100k p_then_i 100001 5 $all_configs"
    "p_then_i-1M p_then_i 1000001 3 $all_configs"
    "s_only-100k s_only 100000 5 $all_configs"
    "s_only-1M s_only 1000000 3 $all_configs"
    "zeros-100k zeros 100000 5 $all_configs"
    "zeros-1M zeros 1000000 3 $all_configs"
  )
fi

fail() { echo "run_bench.sh: $*" >&2; exit 1; }

# One timed run; appends "log records config rep tool seconds rss exit".
timed() {
  local name=$1 records=$2 config=$3 rep=$4 tool=$5; shift 5
  local sink=/dev/null
  [[ $config == f* ]] && sink=$scratch/out.txt
  local line
  line=$("$run_timed" --remove "$scratch/tavixlog.dif" "$sink" "$@")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$records" "$config" "$rep" "$tool" \
    "${line// /$'\t'}" >>"$raw"
  echo "$line"
}

started=$(date +%s)
for entry in "${logs[@]}"; do
  read -r name shape records log_reps configs <<<"$entry"
  [[ -n $reps ]] && log_reps=$reps
  log=$scratch/$name.log
  dump=$scratch/$name.dump
  "$make_log" --shape "$shape" --records "$records" --seed 1 --out "$log"
  set +e
  "$dumper" "$log" >"$dump" 2>/dev/null </dev/null
  reference_exit=$?
  set -e
  ((reference_exit == 0 || reference_exit == 4)) ||
    fail "$name: tavixdmp ended with exit code $reference_exit"
  dump_bytes=$(stat -c %s "$dump")
  echo "== $name: $records records, $(stat -c %s "$log") log bytes," \
    "$dump_bytes dump bytes, exit $reference_exit" >&2
  for config in $configs; do
    args=("$log")
    [[ $config == *D ]] && args+=(-D)
    for ((rep = 1; rep <= log_reps; ++rep)); do
      # Alternate which side goes first, so that a drift favours neither.
      if ((rep % 2)); then order="dumper floor"; else order="floor dumper"; fi
      for tool in $order; do
        if [[ $tool == dumper ]]; then
          result=$(timed "$name" "$records" "$config" "$rep" tavixdmp "$dumper" "${args[@]}")
          [[ ${result##* } == "$reference_exit" ]] ||
            fail "$name/$config: tavixdmp exit ${result##* }, expected $reference_exit"
        else
          result=$(timed "$name" "$records" "$config" "$rep" floor "$floor" "$dump")
          [[ ${result##* } == 0 ]] || fail "$name/$config: floor failed"
        fi
        if [[ $config == f* ]] && (($(stat -c %s "$scratch/out.txt") != dump_bytes)); then
          fail "$name/$config: $tool wrote $(stat -c %s "$scratch/out.txt") bytes, dump has $dump_bytes"
        fi
      done
    done
    printf '   %-4s done\n' "$config" >&2
  done
  rm -f "$scratch/out.txt" "$scratch/tavixlog.dif"
done
elapsed=$(($(date +%s) - started))

cpu=$(awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo)
mode=full; ((quick)) && mode=quick

# The table, from raw.tsv. Medians over the repetitions; the ratio is the
# median of the per-repetition ratios; RSS is the largest seen.
report=$scratch/report.md
awk -F'\t' -v when="$(date -u '+%Y-%m-%d %H:%M UTC')" -v nproc="$(nproc)" \
  -v cpu="$cpu" -v commit="$commit" -v mode="$mode" -v elapsed="$elapsed" '
function median(list,   n, a, i, j, t) {
  n = split(list, a, " ")
  for (i = 2; i <= n; ++i) {
    t = a[i] + 0
    for (j = i - 1; j >= 1 && a[j] + 0 > t; --j) a[j + 1] = a[j]
    a[j + 1] = t
  }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function sink(c) { return (c ~ /^f/) ? "file" : "/dev/null" }
function dflag(c) { return (c ~ /D$/) ? "yes" : "no" }
function verdict(ok) { return ok ? "met" : "**missed**" }
{
  key = $1 SUBSEP $3
  if (!(key in seen)) { seen[key] = 1; order[++count] = key; records[key] = $2 }
  if ($5 == "tavixdmp") {
    dump_times[key] = dump_times[key] " " $6
    dump_of[key, $4] = $6
    if ($7 + 0 > rss[key] + 0) rss[key] = $7
  } else {
    floor_times[key] = floor_times[key] " " $6
    floor_of[key, $4] = $6
  }
  if ($4 + 0 > reps[key] + 0) reps[key] = $4 + 0
}
END {
  printf "Measured %s on this machine (nproc %s, %s), dumper/ at commit %s; %s run of bench/run_bench.sh, %d s.\n\n",
    when, nproc, cpu, commit, mode, elapsed
  print "| log | records | stdout | D | runs | tavixdmp s | floor s | ratio | peak RSS MiB | records/s | ns/record |"
  print "|---|---:|---|---|---:|---:|---:|---:|---:|---:|---:|"
  for (k = 1; k <= count; ++k) {
    key = order[k]; split(key, part, SUBSEP)
    ratios = ""
    for (r = 1; r <= reps[key]; ++r) ratios = ratios " " dump_of[key, r] / floor_of[key, r]
    d = median(dump_times[key]); f = median(floor_times[key]); q = median(ratios)
    ratio[key] = q; ns[key] = d / records[key] * 1e9; mib[key] = rss[key] / 1024
    printf "| %s | %d | %s | %s | %d | %.3f | %.3f | %.2f | %.1f | %.2fM | %.0f |\n",
      part[1], records[key], sink(part[2]), dflag(part[2]), reps[key], d, f, q,
      mib[key], records[key] / d / 1e6, ns[key]
  }
  print ""
  print "| target | measured | |"
  print "|---|---|---|"
  r1 = "realistic-1M"; r10 = "realistic-10M"
  if ((r1 SUBSEP "n") in ratio) {
    printf "| realistic 1M, /dev/null: ratio <= 1.10 | %.2f | %s |\n", ratio[r1, "n"], verdict(ratio[r1, "n"] <= 1.10)
    printf "| realistic 1M, file: ratio <= 1.05 | %.2f | %s |\n", ratio[r1, "f"], verdict(ratio[r1, "f"] <= 1.05)
    printf "| realistic 1M, D flag, /dev/null: ratio <= 1.20 | %.2f | %s |\n", ratio[r1, "nD"], verdict(ratio[r1, "nD"] <= 1.20)
    printf "| realistic 1M, D flag, file: ratio <= 1.25 | %.2f | %s |\n", ratio[r1, "fD"], verdict(ratio[r1, "fD"] <= 1.25)
  }
  if ((r10 SUBSEP "n") in ratio) {
    printf "| realistic 10M, /dev/null: ratio <= 1.10 | %.2f | %s |\n", ratio[r10, "n"], verdict(ratio[r10, "n"] <= 1.10)
    printf "| realistic 10M, D flag, /dev/null: ratio <= 1.20 | %.2f | %s |\n", ratio[r10, "nD"], verdict(ratio[r10, "nD"] <= 1.20)
    m1 = 0; m10 = 0
    for (key in mib) {
      split(key, part, SUBSEP)
      if (part[1] == r1 && mib[key] > m1) m1 = mib[key]
      if (part[1] == r10 && mib[key] > m10) m10 = mib[key]
    }
    printf "| peak RSS <= 16 MiB at 1M and 10M | %.1f / %.1f MiB | %s |\n", m1, m10, verdict(m1 <= 16 && m10 <= 16)
    printf "| peak RSS at 10M no more than 1 MiB above 1M | %+.2f MiB | %s |\n", m10 - m1, verdict(m10 - m1 <= 1)
    for (c = 1; c <= 2; ++c) {
      cfg = c == 1 ? "n" : "nD"
      g = ns[r10, cfg] / ns[r1, cfg]
      printf "| time per record at 10M within 15%% of 1M (%s) | %.0f / %.0f ns, x%.2f | %s |\n",
        (cfg == "n" ? "/dev/null" : "/dev/null, D flag"), ns[r10, cfg], ns[r1, cfg], g, verdict(g <= 1.15)
    }
  }
  for (k = 1; k <= count; ++k) {
    key = order[k]; split(key, part, SUBSEP)
    if (part[1] ~ /^realistic/ || part[2] != "n") continue
    shape = part[1]; sub(/-[^-]*$/, "", shape)
    if (shape in small) {
      g = ns[key] / ns[small[shape]]
      split(small[shape], spart, SUBSEP)
      printf "| %s linear: time per record, %s vs %s records (/dev/null) | %.0f / %.0f ns, x%.2f | %s |\n",
        shape, records[key], records[small[shape]], ns[key], ns[small[shape]], g, verdict(g <= 1.15)
    } else {
      small[shape] = key
    }
  }
}' "$raw" >"$report"

cat "$report"

if ((update_readme)); then
  readme=$repo/docs/benchmarks.md
  grep -q '^<!-- bench:begin -->$' "$readme" && grep -q '^<!-- bench:end -->$' "$readme" ||
    fail "docs/benchmarks.md has no <!-- bench:begin --> / <!-- bench:end --> markers"
  # Re-read docs/benchmarks.md just now and replace only what lies between the markers.
  awk -v report="$report" '
    $0 == "<!-- bench:begin -->" { print; while ((getline line < report) > 0) print line; skip = 1; next }
    $0 == "<!-- bench:end -->" { skip = 0 }
    !skip { print }' "$readme" >"$readme.bench-tmp"
  mv "$readme.bench-tmp" "$readme"
  echo "docs/benchmarks.md: bench table updated" >&2
fi
