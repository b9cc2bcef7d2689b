#!/usr/bin/env bash
# Builds everything and runs the whole test suite headless: the GL tests on
# Mesa's off-screen EGL context, the display tests on their own Xvfb. Then
# each fuzz target runs for 20 seconds (scripts/fuzz.sh) when clang can be
# had; LUMORA_FUZZ_SECONDS changes that, 0 leaves fuzzing out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMORA_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600) || status=$?
seconds=${LUMORA_FUZZ_SECONDS:-20}
if [ "$seconds" -gt 0 ]; then
  if "$root/scripts/install-deps.sh" --fuzz && command -v clang++ >/dev/null 2>&1; then
    "$root/scripts/fuzz.sh" "$seconds" || status=1
  else
    echo "test.sh: clang is not available; fuzz targets not run" >&2
  fi
fi
exit $status
