#!/usr/bin/env bash
# Fails when a C++ file of the project is not as clang-format (.clang-format) writes it, and
# names the lines; skips (77) when clang-format is not installed. Reformat a file with
# clang-format -i FILE.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if ! command -v clang-format >/dev/null 2>&1; then
  echo "skipped: clang-format is missing (apt-get install clang-format)"
  exit 77
fi
if [ -d .git ] && command -v git >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests bench tools \( -name '*.cpp' -o -name '*.h' \) -type f | sort)
fi
clang-format --style=file --dry-run --Werror "${files[@]}"
echo "${#files[@]} files as clang-format writes them"
