#!/usr/bin/env bash
# What `make bench` runs third: the hardware description's gathering, cold,
# against the system's own inventory tools reading the same facts, in the
# same run.
#
#   Linux  build/bench/bench_hardware (one Specs of a fresh hardware object,
#          the first in its process, timed from inside) against
#          `lshw -json -class system -class processor -class display
#          -class memory`
#   Wine   build/bench-windows/bench_hardware.exe (optimised MinGW build) in
#          a prefix of its own against Wine's wmic running the same five
#          WQL selections, one wmic per query as the tool allows
#
# Each runs BENCH_HARDWARE_RUNS times (default 5); the medians count. The
# ratio is the peer's time over Specs' (target >= 5); beside it, the ratio
# over our whole process's time, start included, for comparison. Installs
# lshw when missing, builds the bench-hardware and bench-windows presets,
# and stops the Wine server it started. The runs' lines stay in
# build/bench/results/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${BENCH_HARDWARE_RUNS:-5}
cd "$root"

scripts/setup.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench-hardware
cmake --preset bench-windows >/dev/null
cmake --build --preset bench-windows

results="$root/build/bench/results"
work="$root/build/bench/hardware"
prefix="$root/build/bench-windows/wineprefix"
mkdir -p "$results" "$work"
wine_started=""
cleanup() {
  [ -n "$wine_started" ] && tests/wine.sh stop "$prefix" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "bench: $*" >&2; exit 1; }
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds_of() { sed -n 's/^seconds \([0-9.]*\) .*/\1/p' "$1" | tr -d '\r'; }

# One run of ours: Specs' own seconds to $1/specs, the process's to
# $1/process; the command follows.
ours() {
  local out=$1
  shift
  local start end
  start=$(now)
  "$@" >"$work/ours.out" 2>>"$results/hardware-$(basename "$out").log" || fail "$*: $(tail -3 "$results/hardware-$(basename "$out").log")"
  end=$(now)
  seconds_of "$work/ours.out" >>"$out/specs"
  calc "$end - $start" 6 >>"$out/process"
  echo >>"$out/process"
  tr -d '\r' <"$work/ours.out" >"$out/last"
}
# One run of a peer: its seconds to $1/peer; the command follows.
peer() {
  local out=$1
  shift
  local start end
  start=$(now)
  "$@" >"$work/peer.out" 2>&1 || fail "$*: $(tail -3 "$work/peer.out")"
  end=$(now)
  calc "$end - $start" 6 >>"$out/peer"
  echo >>"$out/peer"
}

# --- Linux
linux="$work/linux"
mkdir -p "$linux"
lshw_() { lshw -json -quiet -class system -class processor -class display -class memory; }
for run in $(seq "$runs"); do
  echo "bench: Linux, run $run of $runs" >&2
  ours "$linux" ./build/bench/bench_hardware
  peer "$linux" lshw_
done

# --- Windows under Wine
export WINEPREFIX="$prefix" WINEDEBUG=-all
tests/wine.sh create "$prefix"
tests/wine.sh start "$prefix" >/dev/null
wine_started=1
wine=/usr/lib/wine/wine64
wmic_() {
  "$wine" wmic path Win32_ComputerSystem get Manufacturer,Model &&
    "$wine" wmic path Win32_OperatingSystem get Caption,Version,BuildNumber,OSArchitecture &&
    "$wine" wmic path Win32_Processor get Name,NumberOfCores,NumberOfLogicalProcessors,MaxClockSpeed &&
    "$wine" wmic path Win32_VideoController get Caption,AdapterRAM &&
    "$wine" wmic path Win32_PhysicalMemory get Capacity
}
windows="$work/windows"
mkdir -p "$windows"
"$wine" ./build/bench-windows/bench_hardware.exe >/dev/null 2>&1 || true  # the prefix's first program starts its services
for run in $(seq "$runs"); do
  echo "bench: Wine, run $run of $runs" >&2
  ours "$windows" "$wine" ./build/bench-windows/bench_hardware.exe
  peer "$windows" wmic_
done

# --- report
echo
printf '%-8s %-50s %10s %12s %10s %10s %12s\n' "edition" "lists (system os cpu gpu memory)" "Specs ms" "process ms" "peer" "peer ms" "peer/Specs"
report() {
  local name=$1 dir=$2 tool=$3
  local specs process peer_s lists
  specs=$(median "$dir/specs")
  process=$(median "$dir/process")
  peer_s=$(median "$dir/peer")
  lists=$(sed 's/^seconds [0-9.]* //' "$dir/last")
  printf '%-8s %-50s %10s %12s %10s %10s %12s\n' "$name" "$lists" "$(calc "$specs * 1000" 1)" \
    "$(calc "$process * 1000" 1)" "$tool" "$(calc "$peer_s * 1000" 1)" "$(calc "$peer_s / $specs" 1)"
  echo "$name: $tool/Specs $(calc "$peer_s / $specs" 1) (target >= 5); $tool/our whole process" \
    "$(calc "$peer_s / $process" 1)" >>"$work/summary"
}
report linux "$linux" "lshw"
report wine "$windows" "wmic x5"
echo
cat "$work/summary"
