#!/usr/bin/env bash
# Lumora's main job: installs what is needed, builds, builds the image set
# (once; later runs find it cached) and shows the current Earth:
#   with an X display: at the screens' size as the desktop wallpaper
#   (the data folder's current.bmp);
#   without one: a 1920x1080 current.bmp in the data folder
#   ($XDG_DATA_HOME/Lumora, default ~/.local/share/Lumora), path printed.
# Extra arguments go to lumora (--verbose shows the engine's log).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export LUMORA_BUILD_DIR=${LUMORA_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
"$root/scripts/build-images.sh"
exec "$LUMORA_BUILD_DIR/bin/lumora" --once "$@"
