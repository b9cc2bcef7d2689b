#!/usr/bin/env bash
# Builds everything and runs the whole test suite headless: the GL tests on
# Mesa's off-screen EGL context, the display tests on their own Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMORA_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$build"
exec ctest --output-on-failure -j "$(nproc)" --timeout 600
