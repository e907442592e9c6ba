#!/usr/bin/env bash
# Checks that need no build: every C++ file of the tree is formatted as
# .clang-format says, the JavaScript passes ESLint (frontend/eslint.config.js:
# the page with React's rules, its build and tests, the stand-in web
# application), and every C++ file of both editions passes clang-tidy with
# the checks of .clang-tidy (scripts/tidy.py: minutes for the whole tree the
# first time, then seconds: a file that passed is read again only once it or
# a header it includes changed). (The layering is checked by the build: an
# include against it fails to compile, a cycle fails the configure step.)
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z --cached --others --exclude-standard '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "check: $(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | wc -l) files formatted"

# A recursive delete goes through platform::RemoveTree, which never follows
# a link (platform/tree.h): the library's and the shell's own would.
if git grep --untracked -nE 'remove_all|SHFileOperation|IFileOperation|nftw|fts_open|rm -r' -- src; then
  echo "check: a recursive delete in src/ above: use platform::RemoveTree" >&2
  exit 1
fi
echo "check: no recursive delete in src/ but platform::RemoveTree"

# ESLint comes with the page's packages: npm ci as the build does it (only
# when package-lock.json changed), in the folder that the presets share.
cmake -DSTEP=ci -DPAGE="$PWD/frontend" -DOUT="$PWD/build/page" -DNPM="$(command -v npm)" -P frontend/page.cmake
(cd frontend && npm run --silent lint)
echo "check: $(git ls-files --cached --others --exclude-standard '*.js' '*.jsx' '*.mjs' '*.cjs' | wc -l) JavaScript files linted"

scripts/tidy.py
