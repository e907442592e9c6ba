# What the benchmarks' scripts share; sourced after they set `root`.
#   work      a folder of their own for the run, removed at the end
#   results   build/bench/results, where the runs' lines stay
#   pids      the processes they started in the background (pids+=($!)),
#             ended at the end
#   fail      says why on standard error and ends the script
#   median    the median of the numbers on standard input, one a line
work=$(mktemp -d)
results="$root/build/bench/results"
mkdir -p "$results"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "bench: $*" >&2; exit 1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
