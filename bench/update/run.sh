#!/usr/bin/env bash
# What `make bench` runs second: the self-update's download of its resource
# against curl, on loopback only. The stand-in backend (optimised build)
# serves the resource at each size; for each, curl -o and then our download
# (build/bench/bench_update: UpdateDownload with a progress sink that counts
# its messages) fetch the same URL, BENCH_UPDATE_RUNS times each (default 3),
# and the fastest run of each counts. It prints throughput and its ratio
# (target >= 0.95; curl's time is its own time_total, without the process's
# start), the CPU time of each (bash's `time` of the curl process, getrusage
# for ours), our progress messages per second besides the closing one, which
# every download sends (target <= 10: one per 100-ms tick at most), and our
# peak resident memory at each size (the target: no growth with the file
# size).
# BENCH_UPDATE_SIZES sets the sizes in MiB (default "64 256"). Installs curl
# when missing, builds the bench-update build preset, and stops everything
# it started when it ends. The runs' lines stay in build/bench/results/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sizes=${BENCH_UPDATE_SIZES:-64 256}
runs=${BENCH_UPDATE_RUNS:-3}
cd "$root"

scripts/setup.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench-update

results="$root/build/bench/results"
work="$root/build/bench/update"  # on disk: /tmp may be memory
mkdir -p "$results" "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "bench: $*" >&2; exit 1; }

# --- the stand-in on an ephemeral port: the development settings but api.host
sed 's|^\(  host: http://127\.0\.0\.1:\)[0-9]*$|\10|' config/dev.yml >"$work/config.yml"
grep -q '^  host: http://127\.0\.0\.1:0$' "$work/config.yml" || fail "config/dev.yml names api.host another way"
./build/bench/devbackend -config "$work/config.yml" >"$work/devbackend.out" 2>"$results/devbackend.log" &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^devbackend listening on ' "$work/devbackend.out" && break
  kill -0 "${pids[-1]}" 2>/dev/null || fail "devbackend ended: $(cat "$results/devbackend.log")"
  sleep 0.1
done
base=$(sed -n 's/^devbackend listening on \(http:[^ ]*\)$/\1/p' "$work/devbackend.out" | tr -d '\r')
[ -n "$base" ] || fail "devbackend printed no address"
code=$(curl -sS -X POST -H 'Content-Type: application/json' -d '{"support":true}' "$base/v3/app/desktop" |
  sed -n 's/^{"data":\[{"code":\([0-9]*\),.*/\1/p')
[ -n "$code" ] || fail "no version code from $base/v3/app/desktop"
url="$base/app/update/$code"

# --- the runs
TIMEFORMAT='%R %U %S'
field() { sed -n "s/.*\<$2 \([^ ]*\).*/\1/p" "$1"; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
for mib in $sizes; do
  bytes=$((mib * 1024 * 1024))
  answer=$(curl -sS -X POST -H 'Content-Type: application/json' -d "{\"size\":$bytes}" "$base/_dev/update")
  [ "$answer" = "{}" ] || fail "the stand-in refused the size: $answer"
  for run in $(seq "$runs"); do
    echo "bench: $mib MiB, run $run of $runs" >&2
    rm -f "$work/curl.bin" "$work/ours.bin"
    # curl's own time_total (the transfer, not the process's start), and
    # the CPU time of the whole process.
    { time curl -sS -o "$work/curl.bin" -w '%{time_total}\n' "$url" >"$work/total"; } 2>"$work/time" ||
      fail "curl: $(cat "$work/time")"
    read -r _ user sys <"$work/time" || fail "curl: $(cat "$work/time")"
    seconds=$(cat "$work/total")
    [ "$(stat -c %s "$work/curl.bin")" = "$bytes" ] || fail "curl fetched $(stat -c %s "$work/curl.bin") bytes"
    echo "seconds $seconds bytes $bytes user_s $user sys_s $sys" >"$results/update-curl-$mib-$run.txt"
    ./build/bench/bench_update "$url" "$work/ours.bin" >"$results/update-ours-$mib-$run.txt" ||
      fail "our download failed"
    cmp -s "$work/curl.bin" "$work/ours.bin" || fail "our download differs from curl's"
  done
  # The fastest run of each.
  for tool in curl ours; do
    best=""
    for run in $(seq "$runs"); do
      f="$results/update-$tool-$mib-$run.txt"
      if [ -z "$best" ] || awk -v a="$(field "$f" seconds)" -v b="$(field "$best" seconds)" 'BEGIN { exit !(a < b) }'; then
        best=$f
      fi
    done
    cp "$best" "$work/best-$tool-$mib"
  done
done

# --- report
echo
printf '%-8s %-5s %9s %9s %8s %8s %10s %12s\n' "size" "tool" "seconds" "MiB/s" "user s" "sys s" "ticks/s" "peak RSS MiB"
for mib in $sizes; do
  for tool in curl ours; do
    f="$work/best-$tool-$mib"
    s=$(field "$f" seconds)
    msgs="-" peak="-"
    if [ "$tool" = ours ]; then
      msgs=$(calc "($(field "$f" messages) - 1) / $s")
      peak=$(calc "$(field "$f" peak_kib) / 1024")
    fi
    printf '%-8s %-5s %9.3f %9s %8s %8s %10s %12s\n' "$mib MiB" "$tool" "$s" "$(calc "$mib / $s")" \
      "$(field "$f" user_s)" "$(field "$f" sys_s)" "$msgs" "$peak"
  done
done
echo
for mib in $sizes; do
  c="$work/best-curl-$mib" o="$work/best-ours-$mib"
  ratio=$(calc "$(field "$c" seconds) / $(field "$o" seconds)")
  rate=$(calc "($(field "$o" messages) - 1) / $(field "$o" seconds)")
  echo "$mib MiB: ours/curl throughput $ratio (target >= 0.95), CPU $(calc "$(field "$o" user_s) + $(field "$o" sys_s)") s" \
    "against $(calc "$(field "$c" user_s) + $(field "$c" sys_s)") s; progress $(field "$o" messages) messages" \
    "from $(field "$o" first) to $(field "$o" last), $rate per second besides the closing one (target <= 10)"
done
set -- $sizes
if [ $# -ge 2 ]; then
  first="$work/best-ours-$1" last="$work/best-ours-${!#}"
  echo "peak resident memory: $(calc "$(field "$first" peak_kib) / 1024") MiB at $1 MiB," \
    "$(calc "$(field "$last" peak_kib) / 1024") MiB at ${!#} MiB" \
    "(before the download: $(calc "$(field "$first" base_kib) / 1024") MiB; target: no growth with the file size)"
fi
