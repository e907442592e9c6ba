#!/usr/bin/env bash
# Starts the stand-in backend and the development build of the program
# against it (both read config/dev.yml). With a display the program opens
# its window; without one it runs as a service instance.
#
# When the program ends while another process serves on 14201 (the copy
# that an install started), the stand-in keeps running until Ctrl+C.
#
# FAKE_STEAM=1 gives the program a home folder of its own,
# build/dev/fake-home, with a stand-in Steam in it: a script that notes in
# build/dev/fake-home/steam.log which account it was started for (never the
# password) and then runs until it is closed (`pgrep -a sleep` shows it).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/dev"
backend_url=http://127.0.0.1:14280
# The web application that the window frames: the stand-in serves it.
app_url=$(sed -n 's/^app:[[:space:]]*//p' "$root/config/dev.yml")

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
env=()
if [ -n "${FAKE_STEAM:-}" ]; then
  fake="$build/fake-home"
  mkdir -p "$fake/.steam/steam"
  cat >"$fake/.steam/steam/steam.sh" <<'EOF_STEAM'
#!/bin/sh
# A stand-in Steam: started as steam.sh -login <name> <password>.
echo "$(date -u +%FT%TZ) fake Steam started, signed in as $2 (pid $$)" >>"$HOME/steam.log"
exec sleep 86400
EOF_STEAM
  chmod +x "$fake/.steam/steam/steam.sh"
  env=(env HOME="$fake" XDG_CACHE_HOME="$fake/.cache" XDG_DATA_HOME="$fake/.local/share"
    XDG_CONFIG_HOME="$fake/.config")
  echo "run: a stand-in Steam in $fake/.steam/steam; it notes its starts in $fake/steam.log"
fi
echo "run: stand-in backend on $backend_url (pid $backend)"
echo "run: stand-in web application on $app_url (in a browser too: it calls the local service on 127.0.0.1:14201)"
echo "run: $what: build/dev/tolvar ${args[*]}"
logs="${XDG_CACHE_HOME:-$HOME/.cache}/Tolvar/logs"
[ -n "${FAKE_STEAM:-}" ] && logs="$fake/.cache/Tolvar/logs"
echo "run: the program's log files: $logs"
echo "run: Ctrl+C stops both; the backend also stops when the program ends"
(cd "$root" && ${env[@]+"${env[@]}"} "$build/tolvar" "${args[@]}")
status=$?
# After an install the installed copy serves on 14201 in its place, once
# its start-up (which asks the stand-in) is through.
taken_over() {
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/14201) 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
if [ "$status" = 0 ] && taken_over; then
  echo "run: tolvar ended with exit status 0, and another process serves on 14201 now (the installed copy);"
  echo "run: the stand-in backend keeps running until Ctrl+C"
  wait "$backend"
  exit 0
fi
echo "run: tolvar ended with exit status $status; stopping the stand-in backend"
exit "$status"
