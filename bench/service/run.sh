#!/usr/bin/env bash
# What `make bench` runs last: an idle service instance of the program as it
# ships (build/bench/service/tolvar: optimised, the shipped settings with
# the stand-in's addresses, bench/service/CMakeLists.txt), started
# BENCH_SERVICE_RUNS times (default 7) after one untimed run, each in a
# home of its own, against the stand-in backend. build/bench/bench_service_idle
# times each from the start of the process until 127.0.0.1:14201 accepts
# connections (the start-up's version check, one round trip to the
# stand-in, lies on the way), and two seconds later reads its memory and
# the shared objects it maps. It prints the medians against the targets:
# listening <= 60 ms, private memory (the pages it wrote, Private_Dirty)
# <= 2 MiB, resident <= 16 MiB, no window library (GTK, WebKitGTK) mapped,
# and each figure against a peer started alternately in the same run
# (bench_service_peer: one backend call through libcurl, then a listening
# socket: the least a service instance could do). The runs' lines stay in
# build/bench/results/service.log.
#
# It uses the program's ports (14201, the stand-in on 14280): run it while
# no other instance of the program or of the stand-in runs (the tests take
# /tmp/tolvar-ports.lock: `flock /tmp/tolvar-ports.lock bench/service/run.sh`).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${BENCH_SERVICE_RUNS:-7}
cd "$root"

scripts/setup.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench-service

bin="$root/build/bench"
# A program just linked sits in the page cache unwritten: its pages would
# count as the process's own written memory until the kernel writes them
# back. An installed program's never do.
sync "$bin/service/tolvar"
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

(exec 3<>/dev/tcp/127.0.0.1/14280) 2>/dev/null && fail "something already listens on 14280"
"$bin/devbackend" -config "$bin/bench/service/config.yml" >"$work/devbackend.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/14280) 2>/dev/null && break; sleep 0.1; done
(exec 3<>/dev/tcp/127.0.0.1/14280) 2>/dev/null || fail "the stand-in did not listen: $(tail -3 "$work/devbackend.log")"

one() {  # <label> [<program and arguments>]
  local label=$1 home
  shift
  [ $# -gt 0 ] || set -- "$bin/service/tolvar" --name=service
  home=$(mktemp -d "$work/home.XXXXXX")
  (cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    "$bin/bench_service_idle" 14201 2000 -- "$@") >"$work/run.out" \
    2>>"$work/$label.err" || fail "$label: $(tail -3 "$work/$label.err")"
  cat "$work/run.out" >>"$results/service.log"
  awk '/^listening_ms/ { print $2 }' "$work/run.out" >>"$work/$label.ms"
  awk '/^memory_kib/ { print $2, $3, $4 }' "$work/run.out" >>"$work/$label.mem"
  awk '/^shared_objects/ { print $2 }' "$work/run.out" >>"$work/$label.objects"
  awk '/^window_libraries/ { print $2 }' "$work/run.out" >>"$work/$label.window"
}
: >"$results/service.log"
peer=("$bin/bench_service_peer" http://127.0.0.1:14280 14201)
one warm
one warm "${peer[@]}"
for _ in $(seq "$runs"); do
  one idle
  one peer "${peer[@]}"
done

listening=$(median <"$work/idle.ms")
rss=$(awk '{ print $1 }' "$work/idle.mem" | median)
own=$(awk '{ print $2 }' "$work/idle.mem" | median)
clean=$(awk '{ print $3 }' "$work/idle.mem" | median)
objects=$(median <"$work/idle.objects")
window=$(sort -n "$work/idle.window" | tail -n 1)
peer_listening=$(median <"$work/peer.ms")
peer_rss=$(awk '{ print $1 }' "$work/peer.mem" | median)
peer_own=$(awk '{ print $2 }' "$work/peer.mem" | median)
peer_objects=$(median <"$work/peer.objects")
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
echo
echo "an idle service instance, median of $runs runs (build/bench/results/service.log), and the peer:"
printf '  %-44s %8.1f ms   (target <= 60; peer %.1f, ratio %s)\n' "listening after exec" "$listening" \
  "$peer_listening" "$(ratio "$listening" "$peer_listening")"
printf '  %-44s %8.1f MiB  (target <= 2; peer %.1f, ratio %s)\n' "private memory (written, Private_Dirty)" \
  "$(awk "BEGIN { print $own / 1024 }")" "$(awk "BEGIN { print $peer_own / 1024 }")" "$(ratio "$own" "$peer_own")"
printf '  %-44s %8.1f MiB\n' "private clean (files mapped by it alone)" "$(awk "BEGIN { print $clean / 1024 }")"
printf '  %-44s %8.1f MiB  (target <= 16; peer %.1f, ratio %s)\n' "resident" "$(awk "BEGIN { print $rss / 1024 }")" \
  "$(awk "BEGIN { print $peer_rss / 1024 }")" "$(ratio "$rss" "$peer_rss")"
printf '  %-44s %8d      (peer %d)\n' "shared objects mapped" "$objects" "$peer_objects"
printf '  %-44s %8d      (target 0)\n' "window libraries mapped (most of any run)" "$window"
[ "$window" -eq 0 ] || grep '^window_libraries' "$results/service.log" | head -n 1 | sed 's/^/  /'
awk "BEGIN { exit !($listening <= 60 && $own <= 2048 && $rss <= 16384 && $window == 0) }" ||
  echo "bench: the idle service is over a target" >&2
