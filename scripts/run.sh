#!/usr/bin/env bash
# Starts the stand-in backend and the development build of the program
# against it (both read config/dev.yml). With a display the program opens
# its window; without one it runs as a service instance.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/dev"
backend_url=http://127.0.0.1:14280

"$build/devbackend" -config "$root/config/dev.yml" &
backend=$!
trap 'kill "$backend" 2>/dev/null; wait "$backend" 2>/dev/null' EXIT
trap 'exit 130' INT TERM

for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/14280) 2>/dev/null && break
  kill -0 "$backend" 2>/dev/null || { echo "run: the stand-in backend did not start" >&2; exit 1; }
  sleep 0.1
done

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  args=("$@")
  what="the window instance"
else
  args=(--name=service "$@")
  what="a service instance (no display found), serving http://127.0.0.1:14201"
fi
echo "run: stand-in backend on $backend_url (pid $backend)"
echo "run: $what: build/dev/tolvar ${args[*]}"
echo "run: Ctrl+C stops both; the backend also stops when the program ends"
(cd "$root" && "$build/tolvar" "${args[@]}")
status=$?
echo "run: tolvar ended with exit status $status; stopping the stand-in backend"
exit "$status"
