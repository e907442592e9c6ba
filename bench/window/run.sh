#!/usr/bin/env bash
# What `make bench` runs fourth: the window's start, under Xvfb with openbox.
#
#   ours  build/bench/window/tolvar (the program, optimised, with
#         config/dev.yml) as a window instance against the stand-in backend,
#         with its service instances already running (as root, the elevated
#         one too), so that each run opens the window alone
#   peer  build/bench/bench_window_bare: a bare WebKitGTK window of the same
#         size and title that shows a static page with a bar like ours
#
# Each run is timed by build/bench/bench_first_paint from the start of the
# process to the first frame on the screen that shows the title bar's colour
# (#1a1a1a) at (600, 33) of the window. BENCH_WINDOW_RUNS runs each (default
# 7), alternating, after one untimed run each; the medians count, and the
# ratio ours / peer has the target <= 1.2. Three seconds after the first
# paint each run also reads the memory (Rss and Pss) of the process and its
# web view's processes. Last, the page's transferred bytes (target <= 400 KB)
# from frontend/'s own measure. The runs' lines stay in build/bench/results/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${BENCH_WINDOW_RUNS:-7}
cd "$root"

scripts/setup.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench-window

bin="$root/build/bench"
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

# A display of its own, big enough for the window, with a window manager.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done

# The stand-in and the program's service instance, in a home of its own.
export HOME="$work/home"
mkdir -p "$HOME"
"$bin/devbackend" -config config/dev.yml >"$work/devbackend.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/14280) 2>/dev/null && break; sleep 0.1; done
"$bin/window/tolvar" --name=service >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/14201) 2>/dev/null && break; sleep 0.1; done
(exec 3<>/dev/tcp/127.0.0.1/14201) 2>/dev/null || fail "the service instance did not listen: $(tail -3 "$work/service.log")"
# An administrator's window instance wants the elevated service (14202)
# beside the normal one.
if [ "$(id -u)" -eq 0 ]; then
  "$bin/window/tolvar" --name=service >"$work/service-elevated.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/14202) 2>/dev/null && break; sleep 0.1; done
  (exec 3<>/dev/tcp/127.0.0.1/14202) 2>/dev/null ||
    fail "the elevated service instance did not listen: $(tail -3 "$work/service-elevated.log")"
fi

one() {  # <label> <program>...
  local label=$1
  shift
  "$bin/bench_first_paint" Tolvar 600 33 1a1a1a 3000 -- "$@" >"$work/run.out" 2>>"$work/$label.err" ||
    fail "$label: $(tail -3 "$work/$label.err")"
  cat "$work/run.out" >>"$results/window-$label.log"
  awk '/^first_paint_ms/ { print $2 }' "$work/run.out" >>"$work/$label.ms"
  awk '/^window_shown_ms/ { print $2 }' "$work/run.out" >>"$work/$label.shown"
  awk '/^memory_kib/ { print $2, $3, $4 }' "$work/run.out" >>"$work/$label.mem"
}
: >"$results/window-ours.log"
: >"$results/window-peer.log"
one warm "$bin/window/tolvar"
one warm "$bin/bench_window_bare"
for _ in $(seq "$runs"); do
  one ours "$bin/window/tolvar"
  one peer "$bin/bench_window_bare"
done

ours=$(median <"$work/ours.ms")
peer=$(median <"$work/peer.ms")
ratio=$(awk "BEGIN { printf \"%.2f\", $ours / $peer }")
mem() { awk '{ print $'"$2"' }' "$work/$1.mem" | median | awk '{ printf "%.0f", $1 / 1024 }'; }
procs=$(awk '{ print $3 }' "$work/ours.mem" | median)
echo
echo "first paint of the title bar, median of $runs runs (build/bench/results/window-*.log):"
printf '  %-44s %8.1f ms\n' "ours (the program, window instance)" "$ours" "peer (bare WebKitGTK window, static page)" "$peer"
echo "  ours / peer: $ratio (target <= 1.2)"
printf '  %-44s %8.1f ms\n' "ours: window shown (mapped)" "$(median <"$work/ours.shown")" \
  "peer: window shown (mapped)" "$(median <"$work/peer.shown")"
echo "memory 3 s after the first paint, median, the process and its web view's $((procs - 1)) processes:"
printf '  %-44s Rss %4s MiB  Pss %4s MiB\n' ours "$(mem ours 1)" "$(mem ours 2)" peer "$(mem peer 1)" "$(mem peer 2)"
# The page's own measure, in headless Chromium: every file the page fetches
# until the frame has loaded and the restore glyph has shown.
transfer=$(cd frontend && TOLVAR_PAGE_DIST="$root/build/page/dist" \
  TOLVAR_PAGE_DIST_SINGLE="$root/build/page/dist-single" \
  node --test --test-name-pattern='within 400 KB' tests/page.test.mjs 2>&1 | sed -n 's/^[# ]*page transfer: \([0-9]*\) bytes.*/\1/p' | head -n 1)
[ -n "$transfer" ] || fail "the page's transfer was not measured"
echo "page transferred: $transfer bytes (target <= 409600)"
awk "BEGIN { exit !($ratio <= 1.2) }" || echo "bench: the window's first paint is over its target" >&2
