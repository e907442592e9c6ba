#!/usr/bin/env bash
# What `make bench` runs last: the service under load. The program as it
# ships (build/bench/service/tolvar, as bench/service builds it: optimised,
# the shipped settings with the stand-in's addresses) runs as an elevated
# service instance, the one that plays without passing the play on: as root,
# or, when the script is not root, as uid 0 in a user namespace of its own
# (`unshare -r`); the output says which. It has a home of its own (HOME,
# XDG_*). The stand-in backend holds every play 10 s, then answers it
# (BENCH_LOAD_HOLD_MS); no launcher is installed here, so each play's
# sign-in fails at once and is logged, and the play is answered 200.
#
# build/bench/bench_load (load.cpp) sends 1,000 plays at once
# (BENCH_LOAD_PLAYS), each on its own connection, as the web application
# sends them; while they wait it asks for the state record (GET /app/) every
# 50 ms on another connection and times each; every 100 ms it reads the
# service's Threads, VmRSS and VmHWM. The run ends when every play has its
# answer, or after BENCH_LOAD_DEADLINE seconds (default 600), when the rest
# count as unanswered. Then the same with 10,000 idle connections
# (BENCH_LOAD_IDLE) opened first and held throughout. A service whose pool
# serves blocking requests in turns answers the plays in rounds of 10 s:
# with 64 workers 1,000 plays take about 160 s, so each service run lasts a
# few minutes. It prints, for both runs: the peak thread count, the peak
# resident memory and its growth over the idle start, the state route's
# p50/p99 latency during the wait, and how many plays were answered 200,
# 503, otherwise or not at all, against the targets: threads <= 100, growth
# <= 64 MiB, state p99 <= 50 ms, none unanswered.
#
# The peer, started alternately under the same load in the same run:
# build/bench/bench_load_peer (peer.cpp), one thread over epoll that holds
# each play by passing it to the stand-in on a connection of its own and
# answers GET /app/ at once. It does what the service must do under this
# load, holding 1,000 waiting plays and 10,000 idle connections and keeping
# the state route quick, and no more (no decryption, sign-in or session
# watcher), so its figures are the floor: the ratios service / peer say how
# far above the floor the service stands. A plain echo server would hold
# no play at all, and the idle service is bench/service's.
#
# Every run's lines stay in build/bench/results/load.log. Every process the
# script started is ended when it ends, a service that ignores SIGTERM with
# SIGKILL after 5 s; the generator has its own deadline and `timeout` stops
# it 60 s after that. It uses the program's port 14201 and the stand-in's
# 14280: run it while no other instance of the program or the stand-in runs
# (`flock /tmp/tolvar-ports.lock bench/load/run.sh`, as `make bench` does).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
plays=${BENCH_LOAD_PLAYS:-1000}
idle=${BENCH_LOAD_IDLE:-10000}
hold_ms=${BENCH_LOAD_HOLD_MS:-10000}
deadline=${BENCH_LOAD_DEADLINE:-600}
cd "$root"

scripts/setup.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench-load

bin="$root/build/bench"
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

# Ends a process: SIGTERM, then SIGKILL when it still runs 5 s later. At
# the end (common.sh's trap calls cleanup by name) every process started,
# so that a service that ignores SIGTERM can't hold the script.
stop() {
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  for p in "${pids[@]}"; do stop "$p"; done
  rm -rf "$work"
}

if [ "$(id -u)" -eq 0 ]; then
  elevated=() how="as root"
else
  unshare -r true 2>/dev/null || fail "not root, and no user namespace to be uid 0 in (unshare -r)"
  elevated=(unshare -r) how="as uid 0 in a user namespace (unshare -r)"
fi

accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
accepts 14201 && fail "something already listens on 14201"
accepts 14280 && fail "something already listens on 14280"
settings="$bin/bench/service/config.yml"
origin=$(sed -n 's/^app: *\([a-z]*:\/\/[^/]*\).*/\1/p' "$settings" | tr -d '\r')
[ -n "$origin" ] || fail "no app address in $settings"

# The stand-in holds 1,000 connections of the service: its soft descriptor
# limit raised to the hard one (the service and the peer raise their own).
(ulimit -n "$(ulimit -Hn)" && exec "$bin/devbackend" -config "$settings") >"$work/devbackend.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do accepts 14280 && break; sleep 0.1; done
accepts 14280 || fail "the stand-in did not listen: $(tail -3 "$work/devbackend.log")"
control() { curl -fsS -o /dev/null -X POST --data "${2:-}" "http://127.0.0.1:14280/_dev/$1"; }

one() {  # <label> <idle connections> service|peer
  local label=$1 idle_count=$2 subject=$3 home pid
  control reset
  control script "{\"path\":\"v1/game/*/play\",\"pass\":true,\"delay_ms\":$hold_ms,\"times\":0}"
  home=$(mktemp -d "$work/home.XXXXXX")
  if [ "$subject" = service ]; then
    (cd "$home" && exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" \
      XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
      "${elevated[@]}" "$bin/service/tolvar" --name=service) >"$work/$label.out" 2>"$work/$label.err" &
  else
    "$bin/bench_load_peer" 14201 14280 >"$work/$label.out" 2>"$work/$label.err" &
  fi
  pid=$!
  pids+=("$pid")
  for _ in $(seq 300); do
    accepts 14201 && break
    kill -0 "$pid" 2>/dev/null || fail "$label ended before it listened: $(tail -3 "$work/$label.err")"
    sleep 0.1
  done
  accepts 14201 || fail "$label did not listen on 14201 within 30 s: $(tail -3 "$work/$label.err")"
  sleep 1  # the service's start-up calls (the hardware's upload) end
  echo "bench: $label: $plays plays, $idle_count idle connections" >&2
  local status=0
  timeout -k 5 $((deadline + 60)) "$bin/bench_load" 14201 "$pid" "$origin" bench-token "$plays" "$idle_count" \
    "$deadline" >"$work/$label" 2>>"$work/$label.err" || status=$?
  stop "$pid"
  sed "s/^/$label /" "$work/$label" >>"$results/load.log"
  [ "$status" -eq 0 ] || fail "$label: the load generator failed ($status): $(tail -3 "$work/$label.err")"
}

{
  echo "# $(date -u +%FT%TZ) $plays plays held ${hold_ms} ms, $idle idle connections, the service $how"
} >>"$results/load.log"
one plays-service 0 service
one plays-peer 0 peer
one idle-service "$idle" service
one idle-peer "$idle" peer

# --- report
field() { awk -v k="$2" -v n="$3" '$1 == k { print $(n + 1) }' "$work/$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else printf "-" }'; }
row() {  # <label> <key> <n> [mib]
  local cells="" s p
  for run in plays idle; do
    s=$(field "$run-service" "$2" "$3") p=$(field "$run-peer" "$2" "$3")
    [ "${4:-}" = mib ] && s=$(mib "$s") p=$(mib "$p")
    cells+=$(printf '%9s %7s %6s   ' "$s" "$p" "$(ratio "$s" "$p")")
  done
  printf '  %-34s %s%s\n' "$1" "$cells" "${5:-}"
}
echo
echo "the service under load ($how): $plays plays held ${hold_ms} ms each by the stand-in, the state"
echo "route polled every 50 ms meanwhile; alone, then with $idle idle connections held; and the"
echo "peer (one thread over epoll passing each play to the stand-in) under the same load"
printf '  %-34s %9s %7s %6s   %9s %7s %6s   %s\n' "" "plays" "peer" "ratio" "+idle" "peer" "ratio" "target"
row "peak threads" threads 1 "" "<= 100"
row "threads at the end" threads 2
row "resident at the idle start, MiB" rss_kib 1 mib
row "peak resident, MiB" rss_kib 2 mib
row "growth over the idle start, MiB" rss_kib 3 mib "<= 64"
row "state p50, ms" state_ms 1
row "state p99, ms" state_ms 2 "" "<= 50"
row "state max, ms" state_ms 3
row "state polls answered" state_ms 4
row "plays answered 200" plays 1
row "plays answered 503" plays 2
row "plays answered otherwise" plays 3
row "plays unanswered" plays 4 "" "0"
row "seconds, first play to last answer" seconds 1
row "idle connections held" idle_connections 1
for run in plays idle; do
  f() { field "$run-service" "$@"; }
  verdict=$(awk -v t="$(f threads 1)" -v g="$(f rss_kib 3)" -v p="$(f state_ms 2)" -v u="$(f plays 4)" \
    -v e="$(f server_ended 1)" 'BEGIN {
      m = ""
      if (t > 100) m = m " threads"
      if (g > 64 * 1024) m = m " growth"
      if (p > 50) m = m " state-p99"
      if (u > 0) m = m " unanswered"
      if (e > 0) m = m " (the service ended during the run)"
      print (m == "") ? "every target met" : "MISSED:" m
    }')
  echo "  $run: $verdict"
done
echo "(build/bench/results/load.log keeps each run's lines)"
