#!/usr/bin/env bash
# Configures and builds Lumora into build/ (or $LUMORA_BUILD_DIR).
#
#   scripts/build.sh [--programs] [cmake options...]
#
# --programs builds only the programs (lumora, lumora-render, lumsav and the
# image-set builder) and installs only what they need; a tree configured
# here for the first time then leaves the tests out altogether. Without it,
# everything is built, the tests included. LUMORA_WERROR=ON (as the test
# command sets it) makes every compiler warning an error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build-output.sh"
build=${LUMORA_BUILD_DIR:-$root/build}
programs_only=0
if [ "${1:-}" = "--programs" ]; then
  programs_only=1
  shift
fi
if [ "$programs_only" -eq 1 ]; then
  "$root/scripts/install-deps.sh"
  [ -f "$build/CMakeCache.txt" ] || set -- -DLUMORA_BUILD_TESTS=OFF "$@"
  targets=(--target lumora lumora-render lumsav lumora-imageset)
else
  "$root/scripts/install-deps.sh" --tests
  set -- -DLUMORA_BUILD_TESTS=ON "$@"
  targets=()
fi
if [ -n "${LUMORA_WERROR:-}" ]; then
  set -- "-DLUMORA_WERROR=$LUMORA_WERROR" "$@"
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" "${targets[@]}" -j "$(nproc)" -- --no-print-directory 2>&1 | hide_progress
