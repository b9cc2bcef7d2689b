#!/usr/bin/env bash
# Lumora's main job: installs what is needed, builds, and runs the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMORA_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
exec "$build/bin/lumora" "$@"
