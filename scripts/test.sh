#!/usr/bin/env bash
# What `make test` runs (after scripts/setup.sh and scripts/check.sh): every
# build tree's build and tests, in two lanes that overlap.
#
#   builds  linux-asan, linux-tsan, release-linux, release-windows, windows,
#           then dist/ (scripts/dist.sh); one at a time, each on every core,
#           at a lower priority than the tests
#   tests   each tree's tests once its build is done and the tests before
#           them have ended: linux-asan, linux-tsan, the end-to-end tests of
#           the Linux test tree on the release tree's program, windows, the
#           same for Windows, then the shipped executables' smoke test
#
# The tests run one stage at a time because the end-to-end tests of every
# tree use the same ports (14201, 14202, 14290); a build needs no port, so
# the next tree builds while the tests of the last one wait on Wine, Xvfb or
# the stand-in backend. Each stage writes its output to build/test-logs/;
# the output of a failed stage is printed in full at the end, then a summary
# of every stage's wall time and test count and of the slowest tests.
set -uo pipefail
cd "$(dirname "$0")/.."

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
started=$(date +%s)

# stage <name> <command>...: runs the command with its output in
# $logs/<name>.log, and records "<name> <status> <seconds>" in
# $logs/stages.
stage() {
  local name=$1
  shift
  local from=$SECONDS status
  echo "make test: $name started ($(clock))"
  "$@" >"$logs/$name.log" 2>&1
  status=$?
  echo "$name $status $((SECONDS - from))" >>"$logs/stages"
  if [ "$status" -eq 0 ]; then
    echo "make test: $name passed in $(minutes $((SECONDS - from)))"
  else
    echo "make test: $name FAILED (status $status) after $(minutes $((SECONDS - from))): $logs/$name.log"
  fi
  return "$status"
}
clock() { echo "$(minutes $(($(date +%s) - started))) in"; }
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

build() {  # build <preset> [<build preset>...]: configure once, then build each
  local preset=$1
  shift
  cmake --preset "$preset" && for b in "$@"; do nice -n 10 cmake --build --preset "$b" || return; done
}

# The build lane announces each finished build by a file; the test lane waits
# for it, or for the lane's end without it.
built() { touch "$logs/built-$1"; }
await() {
  while [ ! -e "$logs/built-$1" ]; do
    [ -e "$logs/builds-ended" ] && [ ! -e "$logs/built-$1" ] && return 1
    sleep 1
  done
}

# The Windows tests run after the last build, with no build beside them:
# under Wine, a loaded machine delays a process's end enough that an
# installed copy which takes over from its starter can find the starter
# still listening on 14201 and serve on 14202 instead (seen once in
# Install.TheInstalledCopyTakesOverThenUpdatesItself).
builds() {
  stage build-linux-asan build linux-asan linux-asan && built linux-asan
  stage build-linux-tsan build linux-tsan linux-tsan && built linux-tsan
  stage build-release-linux build release-linux release-linux-e2e && built release-linux
  stage build-release-windows build release-windows release-windows-e2e && built release-windows
  stage build-windows build windows windows && built windows
  if [ -e "$logs/built-release-linux" ] && [ -e "$logs/built-release-windows" ]; then
    stage dist scripts/dist.sh && built dist
  fi
  touch "$logs/builds-ended"
}

tests() {
  await linux-asan && stage test-linux-asan ctest --preset linux-asan
  await linux-tsan && stage test-linux-tsan ctest --preset linux-tsan
  await release-linux && await linux-asan && stage test-release-linux-e2e ctest --preset release-linux-e2e
  await windows && stage test-windows ctest --preset windows
  await release-windows && await windows && stage test-release-windows-e2e ctest --preset release-windows-e2e
  await dist && stage smoke tests/release/smoke.sh
}

builds &
lane=$!
tests
wait "$lane"

# Every stage that should have run and did not, with its reason.
for name in build-linux-asan build-linux-tsan build-release-linux build-release-windows build-windows dist \
  test-linux-asan test-linux-tsan test-release-linux-e2e test-windows test-release-windows-e2e smoke; do
  grep -q "^$name " "$logs/stages" 2>/dev/null || echo "$name - 0" >>"$logs/stages"
done

failed=0
while read -r name status seconds; do
  [ "$status" = 0 ] && continue
  failed=1
  if [ "$status" = - ]; then continue; fi
  echo
  echo "======== $name failed (status $status): $logs/$name.log"
  cat "$logs/$name.log"
done <"$logs/stages"

# The summary: each stage, and the slowest tests of all (ctest's lines
# "  12/313 Test  #40: Suite.Name ....   Passed    3.05 sec").
echo
echo "make test: $(minutes $(($(date +%s) - started))) in all; the stages (the builds overlap the tests):"
while read -r name status seconds; do
  count=""
  if [[ $name == test-* ]] && [ -f "$logs/$name.log" ]; then
    count=$(sed -n 's/.*tests passed, \([0-9]*\) tests* failed out of \([0-9]*\).*/\2 tests, \1 failed/p' \
      "$logs/$name.log" | tail -n 1)
  fi
  case $status in
    0) result=passed ;;
    -) result="not run" ;;
    *) result="FAILED ($status)" ;;
  esac
  printf '  %-26s %6s  %-10s %s\n' "$name" "$(minutes "$seconds")" "$result" "$count"
done <"$logs/stages"
echo "the five slowest tests:"
for f in "$logs"/test-*.log; do
  [ -f "$f" ] || continue
  tree=$(basename "$f" .log)
  sed -n 's/^ *[0-9]*\/[0-9]* *Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec$/\2 \1/p' "$f" | sed "s/\$/ ${tree#test-}/"
done | sort -rn | head -n 5 | awk '{ printf "  %7.1f s  %-60s %s\n", $1, $2, $3 }'

[ $failed -eq 0 ] && echo "make test: every stage passed"
exit $failed
