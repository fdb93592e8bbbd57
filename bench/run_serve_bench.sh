#!/usr/bin/env bash
# tavixrpt serve under load on loopback: a database of PCS realistic logs
# of RECORDS records in all (default 4 PCs, 1,000,000 records), served by
# this tree's tavixrpt; ab (apache2-utils) sends REQUESTS requests (default
# 5,000) to each of four page kinds, CONCURRENCY (default 50) at a time:
# the overview, an account's page, a program's page and a page of runs. For
# each kind: failed requests and non-2xx answers (none is the target), the
# median and 99th-percentile latency, requests per second, the time of the
# page's first (uncached) making, and beside them the time tavixrpt
# --format html takes for the same selection on the command line. Then the
# server's peak RSS (VmHWM; target at most 128 MiB).
#
#   bash bench/run_serve_bench.sh [--records N] [--pcs N] [--requests N]
#                                 [--concurrency N] [--scratch DIR]
#
# Builds the tree in Release in the scratch folder (default
# /tmp/kit-serve-bench); nothing goes into the repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
records=1000000
pcs=4
requests=5000
concurrency=50
scratch=/tmp/kit-serve-bench
while (($#)); do
  case "$1" in
    --records) records="$2"; shift ;;
    --pcs) pcs="$2"; shift ;;
    --requests) requests="$2"; shift ;;
    --concurrency) concurrency="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    *) echo "usage: $0 [--records N] [--pcs N] [--requests N] [--concurrency N] [--scratch DIR]" >&2
       exit 2 ;;
  esac
  shift
done
command -v ab >/dev/null || { echo "ab is not installed (apache2-utils)" >&2; exit 2; }
mkdir -p "$scratch"
build="$scratch/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIT_BUILD_TESTS=OFF >"$build.log" 2>&1 &&
  cmake --build "$build" -j4 --target tavixdmp tavixrpt make_log run_timed >>"$build.log" 2>&1 ||
  { echo "cannot build (see $build.log)" >&2; exit 2; }
bin="$build/bin"
db="$scratch/serve.db"
logs=()
for ((pc = 1; pc <= pcs; pc++)); do
  log="$scratch/PC$pc-$((records / pcs)).LOG"
  [ -f "$log" ] || "$bin/make_log" --shape realistic --records $((records / pcs)) --seed "$pc" --out "$log"
  logs+=("$log")
done
rm -f "$db" "$db-wal" "$db-shm"
"$bin/tavixrpt" --db "$db" --format csv --file "$scratch/import.csv" "${logs[@]}" 2>/dev/null || true

"$bin/tavixrpt" serve --db "$db" --listen 127.0.0.1:0 >"$scratch/serve.out" 2>"$scratch/serve.err" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  grep -q 'http://' "$scratch/serve.out" && break
  sleep 0.1
done
base=$(grep -o 'http://[^ ]*' "$scratch/serve.out")
base=${base%/}

# An account and a program of the logs, from the overview's csv: the first
# of each.
curl -sf "$base/summary.csv" >"$scratch/summary.csv"
first_of() {  # row column
  python3 -c 'import csv, sys
print(next(r[int(sys.argv[3])] for r in csv.reader(open(sys.argv[1]))
           if r[0] == sys.argv[2] and r[int(sys.argv[3])]))' "$scratch/summary.csv" "$1" "$2"
}
account=$(first_of user 1)
program=$(first_of program 2)
enc() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }
kinds=(overview account program runs)
declare -A target cli
target[overview]="/"
cli[overview]=""
target[account]="/user?user=$(enc "$account")&by=week"
cli[account]="--user=$account --by=week"
target[program]="/program?program=$(enc "$program")&by=week"
cli[program]="--program=$program --by=week"
target[runs]="/runs?user=$(enc "$account")&page=3"
cli[runs]="--user=$account --report=detailed"

echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC, nproc $(nproc); $pcs PCs, $records records"
echo "($(du -m "$db" | cut -f1) MiB database); ab -n $requests -c $concurrency per page kind."
echo
echo "| page | failed | non-2xx | median ms | p99 ms | requests/s | first (uncached) s | command line s |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
bad=0
for kind in "${kinds[@]}"; do
  first=$(curl -s -o /dev/null -w '%{time_total}' "$base${target[$kind]}")
  read -r -a words <<<"${cli[$kind]}"
  read -r cli_s _ _ < <("$bin/run_timed" "$scratch/cli.$kind.html" "$bin/tavixrpt" --db "$db" --all \
                          --format html "${words[@]}")
  ab -q -n "$requests" -c "$concurrency" -s 30 "$base${target[$kind]}" >"$scratch/ab.$kind" 2>&1 || true
  failed=$(awk '/^Failed requests:/ {print $3}' "$scratch/ab.$kind")
  non2xx=$(awk '/^Non-2xx responses:/ {print $3}' "$scratch/ab.$kind")
  rps=$(awk '/^Requests per second:/ {print $4}' "$scratch/ab.$kind")
  median=$(awk '$1 == "50%" {print $2}' "$scratch/ab.$kind")
  p99=$(awk '$1 == "99%" {print $2}' "$scratch/ab.$kind")
  [ "${failed:-x}" = 0 ] && [ -z "$non2xx" ] || bad=1
  echo "| $kind | ${failed:-?} | ${non2xx:-0} | ${median:-?} | ${p99:-?} | ${rps:-?} | $first | $cli_s |"
done
# Then pages none of which is cached: each account's, each of its
# programs', runs pages and months, CONCURRENCY / 4 at a time (the server
# makes 4 at once).
python3 - "$base" "$scratch/summary.csv" $((concurrency / 4)) >"$scratch/cold.md" <<'PY'
import csv, statistics, sys, time, urllib.error, urllib.parse, urllib.request
from concurrent.futures import ThreadPoolExecutor
base, summary, workers = sys.argv[1], sys.argv[2], int(sys.argv[3])
q = lambda v: urllib.parse.quote(v, safe="")
rows = list(csv.reader(open(summary)))
targets = []
for r in rows:
    if r[0] == "user" and r[1]:
        targets.append(("account", "/user?user=%s&by=month" % q(r[1])))
        targets += [("runs", "/runs?user=%s&page=%d" % (q(r[1]), p)) for p in (2, 20)]
    if r[0] == "program" and r[1]:
        targets.append(("program", "/program?user=%s&program=%s&by=week" % (q(r[1]), q(r[2]))))
targets += [("period", "/period?year=%d&by=month" % y) for y in range(1985, 2000)]
def fetch(t):
    start = time.monotonic()
    try:
        with urllib.request.urlopen(base + t[1], timeout=60) as reply:
            reply.read()
            status = reply.status
    except urllib.error.HTTPError as e:
        status = e.code
    except Exception:
        status = 0
    return t[0], status, time.monotonic() - start
start = time.monotonic()
with ThreadPoolExecutor(workers) as pool:
    results = list(pool.map(fetch, targets))
took = time.monotonic() - start
print("| page (uncached) | pages | errors | median ms | p99 ms |")
print("|---|---:|---:|---:|---:|")
for kind in ("account", "program", "period", "runs"):
    times = sorted(r[2] * 1000 for r in results if r[0] == kind)
    errors = sum(1 for r in results if r[0] == kind and r[1] != 200)
    if times:
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        print("| %s | %d | %d | %.0f | %.0f |" % (kind, len(times), errors, statistics.median(times), p99))
print()
print("%d uncached pages in %.1f s, %d at a time." % (len(results), took, workers))
PY
echo
cat "$scratch/cold.md"
hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$server/status")
kill -TERM "$server"
wait "$server" 2>/dev/null || true
trap - EXIT
mib=$(awk -v k="$hwm" 'BEGIN {printf "%.1f", k / 1024}')
echo
echo "| target | measured | |"
echo "|---|---|---|"
echo "| no failed request, no error answer | $([ $bad = 0 ] && echo none || echo some) | $([ $bad = 0 ] && echo met || echo '**missed**') |"
echo "| peak RSS <= 128 MiB | $mib MiB | $(awk -v v="$mib" 'BEGIN {print (v <= 128) ? "met" : "**missed**"}') |"
