#!/usr/bin/env bash
# wine.sh create|start|stop PREFIX — the Wine prefix and server of the tests.
set -eu
cmd=$1
export WINEPREFIX=$2 WINEDEBUG=-all
loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64

case $cmd in
  create)
    # A prefix made before it used the null graphics driver is made again.
    [ -f "$WINEPREFIX/.ready" ] && grep -q '^"Graphics"="null"' "$WINEPREFIX/user.reg" && exit 0
    rm -rf "$WINEPREFIX"
    "$loader" wineboot -i >/dev/null 2>&1
    "$server" -w
    # Windows without an X display: Wine's null graphics driver makes them and
    # passes SendInput keystrokes on (the login helper's tests). Set before
    # the first program that starts the prefix's desktop: set later, the next
    # desktop still failed to make windows.
    "$loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    "$loader" winecfg -v win10 >/dev/null 2>&1
    "$server" -w
    touch "$WINEPREFIX/.ready"
    ;;
  start)
    # End any server of this prefix first: the one that listing the tests
    # started, or a persistent one left by an interrupted run.
    "$server" -k 2>/dev/null || true
    "$server" -w
    # then keep one for the whole run; it must not hold the test runner's pipes
    "$server" -p </dev/null >/dev/null 2>&1
    # Start the prefix's background services now, detached too: the first Wine
    # program would otherwise start them holding its own output pipes open.
    "$loader" wineboot </dev/null >/dev/null 2>&1
    echo "wineserver running for $WINEPREFIX ($("$loader" --version))"
    ;;
  stop)
    "$server" -k || true
    ;;
  *)
    echo "usage: wine.sh create|start|stop PREFIX" >&2
    exit 2
    ;;
esac
