#!/usr/bin/env bash
# Compares the reports of this tree's tavixrpt with those of another commit
# (by default 21a4e3a, before the summary was streamed), byte for byte, on
# the samples and on generated logs: every format of the summary with each
# --by, --sort and --top, with a user, a program and a date range; the
# detailed and dump reports in every format. Each tree is built in Release
# in the scratch folder and imports the logs into a database of its own.
#
#   bash bench/compare_reports.sh [--base COMMIT] [--scratch DIR] [--quick]
#
# Differences this tree makes on purpose are told apart, not counted as
# failures:
#   users chart   the html chart of hours per user shows the 15 users of most
#                 hours and one bar for the rest (it drew every user);
#   run order     detailed runs of one time in several logs come in the order
#                 of their logs' names (they came in the order of import).
# Exit 0 when every other report is the same, 1 when one differs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
base_commit=21a4e3a
scratch=/tmp/kit-compare-reports
quick=0
while (($#)); do
  case "$1" in
    --base) base_commit="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    --quick) quick=1 ;;
    *) echo "usage: $0 [--base COMMIT] [--scratch DIR] [--quick]" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$scratch"

build_tree() {  # source-dir build-dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DKIT_BUILD_TESTS=OFF >"$2.log" 2>&1 &&
    cmake --build "$2" -j6 --target tavixdmp tavixrpt make_log >>"$2.log" 2>&1 ||
    { echo "cannot build $1 (see $2.log)" >&2; exit 2; }
}

rm -rf "$scratch/base-src"
mkdir -p "$scratch/base-src"
git -C "$root" archive "$base_commit" | tar -x -C "$scratch/base-src"
build_tree "$scratch/base-src" "$scratch/base-build"
build_tree "$root" "$scratch/new-build"
old_bin="$scratch/base-build/bin/tavixrpt"
new_bin="$scratch/new-build/bin/tavixrpt"
make_log="$scratch/new-build/bin/make_log"

logs="$scratch/logs"
mkdir -p "$logs"
gen() {  # name shape records [extra args]
  local out="$logs/$1.log"
  [ -f "$out" ] || "$make_log" --shape "$2" --records "$3" "${@:4}" --out "$out"
  echo "$out"
}
if ((quick)); then
  sets=(
    "sample|$root/samples/sample.log"
    "office|$root/samples/office/ACCOUNTS.LOG $root/samples/office/MANAGER.LOG $root/samples/office/RECEPT.LOG"
    "mixed|$(gen mixed-4k mixed 4000 --seed 3)"
  )
else
  sets=(
    "sample|$root/samples/sample.log"
    "office|$root/samples/office/ACCOUNTS.LOG $root/samples/office/MANAGER.LOG $root/samples/office/RECEPT.LOG"
    "manager|$root/samples/office/MANAGER.LOG"
    "realistic|$(gen realistic-30k realistic 30000)"
    "accounts|$(gen accounts-30k accounts 30000 --per-account 3)"
    "mixed|$(gen mixed-20k mixed 20000 --seed 1)"
    "mixed-two|$(gen mixed-8k-a mixed 8000 --seed 2) $(gen mixed-8k-b mixed 8000 --seed 5)"
  )
fi

# The option sets of each log set: one per line, words split at blanks.
option_sets() {
  local f
  for f in text csv json jsonl html; do
    for by in "" "--by week" "--by month" "--by year"; do
      for sort in name hours keys runs; do
        for top in 0 2; do
          local t=""
          ((top)) && t="--top $top"
          echo "--format $f $by --sort $sort $t"
        done
      done
    done
    echo "--format $f --by day"
    echo "--format $f --user u*1* --sort runs --top 3"
    echo "--format $f --program prog1*"
    echo "--format $f --program *.exe --by month --top 1"
    echo "--format $f --from 1985-01-10 --to 1988-06-30"
    echo "--format $f --codepage 850"
    for report in detailed dump; do
      echo "--format $f --report $report"
      echo "--format $f --report $report --user *m*"
      echo "--format $f --report $report --program prog2* --from 1985-01-03"
    done
  done
}

same=0 users_chart=0 run_order=0 failed=0
report_diff() {  # label old new
  echo "DIFFERS: $1" >&2
  diff <(head -c 200000 "$2") <(head -c 200000 "$3") | head -20 >&2 || true
  failed=$((failed + 1))
}

# An html page without its chart of hours per user.
without_users_chart() {
  python3 - "$1" <<'PY'
import re, sys
page = open(sys.argv[1], encoding="utf-8", errors="surrogateescape").read()
page = re.sub(r'<figure><svg[^>]*aria-label="Hours per user or account".*?</figure>\n', "", page,
              count=1, flags=re.S)
sys.stdout.write(page)
PY
}

for set in "${sets[@]}"; do
  name=${set%%|*}
  read -r -a files <<<"${set#*|}"
  dir="$scratch/run-$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$old_bin" --db "$dir/old.db" --format csv "${files[@]}" >/dev/null
  "$new_bin" --db "$dir/new.db" --format csv "${files[@]}" >/dev/null
  while read -r -a options; do
    label="$name: ${options[*]}"
    set +e
    "$old_bin" --db "$dir/old.db" "${options[@]}" "${files[@]}" >"$dir/old.out" 2>"$dir/old.err"
    old_code=$?
    "$new_bin" --db "$dir/new.db" "${options[@]}" "${files[@]}" >"$dir/new.out" 2>"$dir/new.err"
    new_code=$?
    set -e
    sed -i "s|$dir/old.db|DB|g" "$dir/old.err"
    sed -i "s|$dir/new.db|DB|g" "$dir/new.err"
    if [ "$old_code" != "$new_code" ] || ! cmp -s "$dir/old.err" "$dir/new.err"; then
      echo "DIFFERS: $label: exit $old_code / $new_code" >&2
      diff "$dir/old.err" "$dir/new.err" | head -5 >&2 || true
      failed=$((failed + 1))
    elif cmp -s "$dir/old.out" "$dir/new.out"; then
      same=$((same + 1))
    elif [[ " ${options[*]} " == *" html "* ]] &&
         cmp -s <(without_users_chart "$dir/old.out") <(without_users_chart "$dir/new.out"); then
      users_chart=$((users_chart + 1))
    elif [[ " ${options[*]} " == *" detailed "* ]] && ((${#files[@]} > 1)) &&
         cmp -s <(sort "$dir/old.out") <(sort "$dir/new.out"); then
      run_order=$((run_order + 1))
    else
      report_diff "$label" "$dir/old.out" "$dir/new.out"
    fi
  done < <(option_sets)
done

echo "base $base_commit against this tree: $same the same, $users_chart differ only in the" \
     "users chart, $run_order only in the order of runs at one time, $failed otherwise"
((failed == 0))
