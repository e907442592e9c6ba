#!/usr/bin/env bash
# Checks that cost seconds and need no build: every C++ file of the tree is
# formatted as .clang-format says. (The layering is checked by the build: an
# include against it fails to compile, a cycle fails the configure step.)
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z --cached --others --exclude-standard '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "check: $(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | wc -l) files formatted"
