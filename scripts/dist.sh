#!/usr/bin/env bash
# Gathers the shipped executables of the release builds into dist/ and checks
# their size (`make dist` builds them first):
#   dist/tolvar.exe, dist/tolvar.exe.debug   Windows (build/release-windows)
#   dist/tolvar, dist/tolvar.debug           Linux (build/release-linux)
#   dist/SHA256SUMS                          the four files, as sha256sum writes them
# The .debug files hold the symbols that the build moved out of each program,
# for crash reports; the program names its own in .gnu_debuglink.
#
# It prints each program's parts: the files it carries (the window's page, the
# Rockstar login helper, the window's library (Windows: the web view library;
# Linux: the window itself, which links GTK and WebKitGTK), the settings; from
# the build's tolvar.embedded) and the sections of the executable (code is
# .text). It fails when a program exceeds its budget: the Windows one carries
# everything it needs, the Linux one uses the system's shared libraries.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly MiB=$((1024 * 1024))
readonly windows_budget=$((10 * MiB)) linux_budget=$((4 * MiB))

size_of() { stat -c %s "$1"; }
mib() { awk -v b="$1" 'BEGIN { printf "%.2f MiB", b / 1048576 }'; }

# parts <build folder> <objdump> <program>: one program's parts, in short
# (code is the .text section; the page, the login helper, the window's library
# and the settings are the embedded files of each set), then in full.
parts() {
  local build=$1 objdump=$2 program=$3
  local -A sets=()
  local set path file bytes details="" idx name hex rest text=0 sections=""
  while IFS=$'\t' read -r set path file; do
    if [ -z "$set" ]; then continue; fi
    bytes=$(size_of "$file")
    sets[$set]=$((${sets[$set]:-0} + bytes))
    details+=$(printf '    %-40s %10d' "$set $path" "$bytes")$'\n'
  done <"$build/tolvar.embedded"
  # objdump -h: "Idx Name Size VMA ..." with hexadecimal sizes
  while read -r idx name hex rest; do
    if [[ $idx =~ ^[0-9]+$ ]]; then
      [ "$name" = .text ] && text=$((16#$hex))
      if [ $((16#$hex)) -ge 1024 ]; then sections+=$(printf '    %-40s %10d' "$name" $((16#$hex)))$'\n'; fi
    fi
  done < <("$objdump" -h "$program")
  printf '  parts: code %d, page %d, login helper %d, window library %d, settings %d\n' "$text" \
    "${sets[Page]:-0}" "${sets[LauncherRS]:-0}" "${sets[Webview]:-0}" "${sets[config]:-0}"
  printf '  embedded files:\n%s' "$details"
  printf '  sections of 1 KiB or more:\n%s' "$sections"
}

rm -rf dist
mkdir dist
status=0
check() {
  local name=$1 build=$2 file=$3 objdump=$4 budget=$5
  for f in "$build/$file" "$build/$file.debug" "$build/tolvar.embedded"; do
    [ -f "$f" ] || { echo "dist: $f is missing: build the $name release preset first" >&2; exit 1; }
  done
  cp "$build/$file" "$build/$file.debug" dist/
  local bytes
  bytes=$(size_of "dist/$file")
  echo "$name: dist/$file $bytes bytes ($(mib "$bytes")), budget $(mib "$budget");" \
    "symbols dist/$file.debug $(size_of "dist/$file.debug") bytes"
  parts "$build" "$objdump" "dist/$file"
  if [ "$bytes" -gt "$budget" ]; then
    echo "dist: FAILED: dist/$file is $bytes bytes, over its budget of $budget" >&2
    status=1
  fi
}
check Windows build/release-windows tolvar.exe x86_64-w64-mingw32-objdump $windows_budget
check Linux build/release-linux tolvar objdump $linux_budget
(cd dist && sha256sum tolvar.exe tolvar.exe.debug tolvar tolvar.debug >SHA256SUMS)
echo "dist/SHA256SUMS:"
sed 's/^/  /' dist/SHA256SUMS
exit $status
