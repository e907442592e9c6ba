#!/usr/bin/env bash
# What `make bench` runs: the local HTTP service under load, on loopback only.
#   1. throughput: GET of a small JSON through CORS and HeaderAuthorization,
#      against nginx answering the same bytes (wrk -t2 -c64)
#   2. latency of a game request forwarded by a normal instance to the
#      elevated one, against the same request sent to the elevated one
#      directly (wrk -t1 -c1)
# Installs wrk and nginx when missing, builds the bench preset, and stops
# everything it started when it ends. BENCH_SECONDS sets each run's length
# (default 10). wrk's own reports stay in build/bench/results/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${BENCH_SECONDS:-10}
cd "$root"

scripts/setup.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench

results="$root/build/bench/results"
mkdir -p "$results"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "bench: $*" >&2; exit 1; }

# One request on a connection of its own; prints the whole answer.
exchange() {  # port method path [body]
  local port=$1 method=$2 path=$3 body=${4:-}
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nAuthorization: Bearer bench-token\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$method" "$path" "$port" "${#body}" "$body" >&3
  cat <&3
  exec 3<&-
}
body_of() { printf '%s' "${1#*$'\r\n\r\n'}"; }
answers() { exec 3<>"/dev/tcp/127.0.0.1/$1" && exec 3<&-; } 2>/dev/null

# --- our servers
./build/bench/bench_http >"$tmp/ports" 2>"$results/bench_http.log" &
pids+=($!)
for _ in $(seq 300); do
  grep -q '^probe_us ' "$tmp/ports" && break
  kill -0 "${pids[-1]}" 2>/dev/null || fail "bench_http ended: $(cat "$results/bench_http.log")"
  sleep 0.1
done
port_of() { awk -v k="$1" '$1 == k { print $2 }' "$tmp/ports"; }
json=$(port_of json) elevated=$(port_of elevated) normal=$(port_of normal) probe_us=$(port_of probe_us)
[ -n "$probe_us" ] || fail "bench_http printed no ports"

ours=$(exchange "$json" GET /bench/json)
[[ $ours == "HTTP/1.1 200 "* ]] || fail "our JSON route answered: ${ours%%$'\r'*}"
body=$(body_of "$ours")
play='{"id":1,"region":"eu"}'
direct=$(exchange "$elevated" POST /game/1/play "$play")
forwarded=$(exchange "$normal" POST /game/1/play "$play")
[[ $direct == "HTTP/1.1 200 "* ]] || fail "the elevated server answered: ${direct%%$'\r'*}"
[ "$(body_of "$forwarded")" = "$(body_of "$direct")" ] ||
  fail "the forwarded answer differs: $(body_of "$forwarded")"

# --- nginx, with the same body and the same extra headers as ours
case $body in *"'"* | *'$'* | *'\'*) fail "the body needs quoting in nginx's config: $body" ;; esac
headers=""
while IFS= read -r line; do
  line=${line%$'\r'}
  [ -z "$line" ] && break
  name=${line%%:*} value=${line#*: }
  case ${name,,} in http/* | content-type | content-length | connection) continue ;; esac
  headers+="      add_header $name \"$value\";"$'\n'
done <<<"$ours"
mkdir -p "$tmp/nginx"
start_nginx() {  # port
  cat >"$tmp/nginx/nginx.conf" <<EOF
worker_processes 2;  # as many as our I/O threads on this machine
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  server_tokens off;
  keepalive_timeout 75s;
  keepalive_requests 1000000;  # ours has no limit either
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$1;
    location = /bench/json {
      default_type application/json;
$headers      return 200 '$body';
    }
  }
}
EOF
  nginx -p "$tmp/nginx/" -e "$tmp/nginx/error.log" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' \
    >>"$tmp/nginx/out.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    answers "$1" && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
ngx=""
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 12000))
  answers "$port" && continue
  if start_nginx "$port"; then ngx=$port; break; fi
done
[ -n "$ngx" ] || fail "nginx did not start: $(cat "$tmp/nginx/error.log" "$tmp/nginx/out.log" 2>/dev/null)"
theirs=$(exchange "$ngx" GET /bench/json)
[ "$(body_of "$theirs")" = "$body" ] || fail "nginx answers another body: $(body_of "$theirs")"

# --- load
run() {  # name wrk-arguments...
  local name=$1
  shift
  echo "bench: $name (${seconds}s)" >&2
  (cd "$here" && wrk -d"${seconds}s" --latency "$@") >"$results/$name.txt" 2>&1 ||
    fail "wrk failed: $(cat "$results/$name.txt")"
  grep '^result ' "$results/$name.txt" | tail -n 1 >"$tmp/$name" || fail "no summary from wrk in $results/$name.txt"
}
run json-ours -t2 -c64 -s report.lua "http://127.0.0.1:$json/bench/json"
run json-nginx -t2 -c64 -s report.lua "http://127.0.0.1:$ngx/bench/json"
run play-direct -t1 -c1 -s post.lua "http://127.0.0.1:$elevated/game/1/play"
run play-forwarded -t1 -c1 -s post.lua "http://127.0.0.1:$normal/game/1/play"

# --- report
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" "$tmp/$1"; }
rps() { awk -v n="$(field "$1" requests)" -v d="$(field "$1" duration_us)" 'BEGIN { printf "%.0f", n / (d / 1e6) }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.3f", u / 1000 }'; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
row() {  # label run
  printf '%-26s %10s %10s %10s %10s %8s\n' "$1" "$(rps "$2")" "$(ms "$(field "$2" mean_us)")" \
    "$(ms "$(field "$2" p50_us)")" "$(ms "$(field "$2" p99_us)")" "$(field "$2" errors)"
}
echo
printf '%-26s %10s %10s %10s %10s %8s\n' "" "req/s" "mean ms" "p50 ms" "p99 ms" "errors"
row "GET json, ours" json-ours
row "GET json, nginx" json-nginx
row "POST play, direct" play-direct
row "POST play, forwarded" play-forwarded
echo
echo "answer bytes: ours $(printf '%s' "$ours" | wc -c), nginx $(printf '%s' "$theirs" | wc -c) (head and body)"
echo "ours/nginx: req/s $(calc "$(rps json-ours) / $(rps json-nginx)") (target >= 1.0)," \
  "p99 $(calc "$(field json-ours p99_us) / $(field json-nginx p99_us)")"
echo "probe (TCP connect+close on loopback): $probe_us us, three per forwarded request: $(calc "3 * $probe_us") us"
for stat in mean p50 p99; do
  d=$(field play-direct "${stat}_us") f=$(field play-forwarded "${stat}_us")
  target=$(calc "1.5 * $d + 3 * $probe_us")
  verdict=$(awk -v f="$f" -v t="$target" 'BEGIN { print (f <= t) ? "met" : "MISSED" }')
  printf 'forwarded/direct %-4s %5s: forwarded %8.1f us, target 1.5 x %.1f + %s = %8.1f us: %s\n' \
    "$stat" "$(calc "$f / $d")" "$f" "$d" "$(calc "3 * $probe_us")" "$target" "$verdict"
done
