# Sourced by the benchmarks that run this tree's tavixrpt beside another
# commit's (run_summary_bench.sh, run_period_bench.sh); root, scratch and
# base_commit are theirs. build_both_trees builds both in Release in the
# scratch folder (base-build, new-build; bin is new-build's), nothing in
# the repository; the rest time runs and read their medians from
# $scratch/raw.tsv (kind, tree, seconds, peak RSS KiB).

build_tree() {  # source-dir build-dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DKIT_BUILD_TESTS=OFF >"$2.log" 2>&1 &&
    cmake --build "$2" -j4 --target tavixdmp tavixrpt make_log run_timed >>"$2.log" 2>&1 ||
    { echo "cannot build $1 (see $2.log)" >&2; exit 2; }
}

build_both_trees() {
  rm -rf "$scratch/base-src"
  mkdir -p "$scratch/base-src"
  git -C "$root" archive "$base_commit" | tar -x -C "$scratch/base-src"
  build_tree "$scratch/base-src" "$scratch/base-build"
  build_tree "$root" "$scratch/new-build"
  bin="$scratch/new-build/bin"
}

source "$root/bench/bench_lib.sh"

col() {  # kind tree column
  awk -F'\t' -v k="$1" -v t="$2" -v c="$3" '$1 == k && $2 == t {print $c}' "$scratch/raw.tsv" | median
}
