#!/usr/bin/env bash
# The shipped executables in dist/ (`make dist`), started as a user starts
# them, with the settings compiled into them (config/config.yml): each must
# reach its version check, which logs the request to the settings' backend
# and, since that backend's reserved .example name never resolves, ends the
# program with status 1. The Windows one runs under Wine, in a prefix of its
# own (build/dist-wineprefix). Neither may carry the test hooks, which only
# the builds with tests compile in.
set -euo pipefail
cd "$(dirname "$0")/../.."

host=$(tr -d '\r' <config/config.yml | sed -n '/^api:/,/^[^ ]/s/^ *host: *//p')  # the file ends its lines in CR LF
want="level=info msg=\"API request url $host/v3/app/desktop\""
failed=0

# expect <name> <status> <stderr>: the run's end as the version check makes it.
expect() {
  local name=$1 status=$2 err=$3
  echo "--- $name: exit status $status, standard error:"
  printf '%s\n' "$err" | sed 's/^/  /'
  if [ "$status" -ne 1 ]; then
    echo "smoke: FAILED: $name ended with status $status, not 1" >&2
    failed=1
  fi
  if [[ $err != *"$want"* ]]; then
    echo "smoke: FAILED: $name did not log: $want" >&2
    failed=1
  fi
  if [[ $err != *"level=fatal"* ]]; then
    echo "smoke: FAILED: $name did not end on a fatal line" >&2
    failed=1
  fi
}

# no_hooks <file>: no name of a test hook's variable, in 8- or 16-bit text.
no_hooks() {
  if { strings -a "$1"; strings -a -el "$1"; } | grep -q 'TOLVAR_TEST_'; then
    echo "smoke: FAILED: $1 carries test hooks" >&2
    failed=1
  fi
}

for f in dist/tolvar dist/tolvar.exe; do
  [ -f "$f" ] || { echo "smoke: $f is missing: run make dist first" >&2; exit 1; }
  no_hooks "$f"
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
status=0
err=$(cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" timeout 120 "$OLDPWD/dist/tolvar" 2>&1 >/dev/null) ||
  status=$?
expect "dist/tolvar" $status "$err"

prefix=$PWD/build/dist-wineprefix
tests/wine.sh create "$prefix"
status=0
err=$(cd "$home" && WINEPREFIX="$prefix" WINEDEBUG=-all timeout 120 /usr/lib/wine/wine64 "$OLDPWD/dist/tolvar.exe" \
  2>&1 >/dev/null) || status=$?
tests/wine.sh stop "$prefix" 2>/dev/null
expect "dist/tolvar.exe under $(/usr/lib/wine/wine64 --version)" $status "$err"

[ $failed -eq 0 ] && echo "smoke: both programs reach their version check"
exit $failed
