#!/usr/bin/env bash
# wine.sh create|start|stop PREFIX — the Wine prefix and server of the tests.
# wine.sh run PREFIX PROGRAM [ARGS...] — runs a test program in that prefix.
set -eu
cmd=$1
# No menu builder: Wine starts one for each shortcut made on the desktop
# (the installation's), which reads the shortcut's target for its icon
# while the test that made it may already be removing that file.
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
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
  run)
    # The program writes to files that two tails copy to this script's
    # standard output and error as they grow, until this script has ended.
    # Wine may leave a process behind that holds what the program was given
    # as its output (the headless console of a child started without a
    # window, for a minute or more): it holds these files, not the pipes of
    # whoever waits for this run's output to end.
    #
    # Wine, rarely, ends a program before the program's own code ran: no
    # output at all, a failure status, in a few hundredths of a second (once
    # in some thousands of starts here). A test program prints as it starts,
    # and GoogleTest flushes its output before each test, so a run that
    # printed nothing never reached a test: such a run is made again, and
    # says so. Any run that printed something stands as it ended.
    shift 2
    out=$(mktemp)
    err=$(mktemp)
    trap 'rm -f "$out" "$err"' EXIT
    tail -q -s 0.1 -f --pid=$$ -n +1 "$out" &
    tail -q -s 0.1 -f --pid=$$ -n +1 "$err" >&2 &
    for attempt in 1 2 3; do
      set +e
      "$loader" "$@" >"$out" 2>"$err"
      status=$?
      set -e
      if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
        exit "$status"
      fi
      echo "wine.sh: $1 ended with status $status before printing anything (attempt $attempt of 3)" >&2
    done
    exit "$status"
    ;;
  *)
    echo "usage: wine.sh create|start|stop PREFIX | run PREFIX PROGRAM [ARGS...]" >&2
    exit 2
    ;;
esac
