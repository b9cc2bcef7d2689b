#!/usr/bin/env bash
# Lays out the C++ sources by .clang-format.
#
#   scripts/format.sh           formats every tracked .cpp and .h file
#   scripts/format.sh --check   changes nothing; lists the files that differ
#                               and fails when there are any (the test command
#                               runs this)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null 2>&1 || "$root/scripts/install-deps.sh" --tests
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" != "--check" ]; then
  clang-format -i -- "${files[@]}"
  exit 0
fi
# Each difference is reported as "file:line:column: error: ...".
if ! report=$(clang-format --dry-run --Werror -- "${files[@]}" 2>&1); then
  echo "format: these files differ from .clang-format's layout (scripts/format.sh lays them out):" >&2
  grep -o -E '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
  exit 1
fi
