#!/usr/bin/env bash
# What `make fuzz` runs: each fuzz target under libFuzzer for a while, with
# AddressSanitizer and UndefinedBehaviorSanitizer.
# Sets up what is missing, builds the fuzz preset, and runs each
# target for FUZZ_SECONDS (default 60) on its corpus in
# build/fuzz/run/<target>/corpus: the committed seeds of
# tests/fuzz/corpus/<target>/ copied in, plus what earlier runs found (the
# committed corpus is never written to). FUZZ_TARGETS picks targets
# (default: all). Prints executions per second and in total for each, and
# fails when a target crashes; the crashing input is kept in
# build/fuzz/run/<target>/ and its log beside it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${FUZZ_SECONDS:-60}
read -r -a targets <<<"${FUZZ_TARGETS:-api config flags hardware http inventory password records response signature}"
cd "$root"

# The longest input each target is given: a request head just over the
# 4,096-byte limit with a little body, settings files and envelopes of a
# few KiB, a short command line, a signature (72 bytes at most) and more.
max_len() {
  case "$1" in
    http) echo 5120 ;;
    flags) echo 512 ;;
    signature) echo 128 ;;
    *) echo 4096 ;;
  esac
}

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
run="$root/build/fuzz/run"
rows=()
failed=0
for t in "${targets[@]}"; do
  [ -f "$here/${t}_fuzz.cpp" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  dir="$run/$t"
  mkdir -p "$dir/corpus"
  cp -n "$here/corpus/$t"/* "$dir/corpus/"
  args=("$dir/corpus" "-max_total_time=$seconds" "-max_len=$(max_len "$t")" -timeout=25
        "-artifact_prefix=$dir/" -print_final_stats=1)
  [ -f "$here/$t.dict" ] && args+=("-dict=$here/$t.dict")
  echo "fuzz: $t for ${seconds} s"
  status=0
  "build/fuzz/${t}_fuzz" "${args[@]}" 2>"$dir/log" || status=$?
  stat() { awk -v k="stat::$1:" '$1 == k { print $2 }' "$dir/log"; }
  execs=$(stat number_of_executed_units) rate=$(stat average_exec_per_sec)
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    failed=1
    result="CRASHED (status $status): $(grep -o "$dir/[a-z]*-[0-9a-f]*" "$dir/log" | tail -n 1)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz check failed)' "$dir/log" | head -n 5 >&2 || true
  fi
  rows+=("$(printf '%-10s %12s %10s %8s  %s' "$t" "${execs:-?}" "${rate:-?}" "$(ls "$dir/corpus" | wc -l)" "$result")")
done

printf '\n%-10s %12s %10s %8s  %s\n' target executions exec/s corpus result
printf '%s\n' "${rows[@]}"
echo "logs: $run/<target>/log"
exit "$failed"
