#!/usr/bin/env bash
# Installs everything the tests use (the real desktops they drive included),
# checks the sources' layout (scripts/format.sh --check), builds everything
# with every compiler warning an error (LUMORA_WERROR=ON) and runs the whole
# test suite headless: the GL tests on Mesa's off-screen EGL context, the
# display tests on their own Xvfb. Then each fuzz target runs for 20 seconds
# (scripts/fuzz.sh); LUMORA_FUZZ_SECONDS changes that, 0 leaves fuzzing out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMORA_BUILD_DIR:-$root/build}
export LUMORA_WERROR=ON
"$root/scripts/install-deps.sh" --tests --hosts
status=0
"$root/scripts/format.sh" --check || status=1
"$root/scripts/build.sh"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600) || status=$?
seconds=${LUMORA_FUZZ_SECONDS:-20}
if [ "$seconds" -gt 0 ]; then
  "$root/scripts/fuzz.sh" "$seconds" || status=1
fi
exit $status
