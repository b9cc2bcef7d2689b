#!/usr/bin/env bash
# Screenshots of the options dialog for the README: the dialog on a private
# Xvfb with the built image set (see scripts/run.sh), written to docs/ (or the
# folder given as the first argument): one PNG per page, and two of the
# dialog fitted to a 1366 x 768 laptop screen at 125 %.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMORA_BUILD_DIR:-$root/build}
out=${1:-$root/docs}
"$root/scripts/build.sh"
images="$build/bin/images"
if [ ! -f "$images/world.topo.200403.3x8192x4096.jpg" ]; then
  "$root/scripts/build-images.sh"
fi
# 1280 x 800: a small laptop screen; the dialog is drawn with Qt's default
# font at 96 dpi, as on a fresh desktop.
xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96 -nolisten tcp" \
  env QT_QPA_PLATFORM=xcb "$build/bin/lumora-dialog-screenshots" --images "$images" --out "$out"
# 1366 x 768 scaled to 125 %, less Xfce's 27-pixel top panel: the free area
# is 1093 x 593 logical pixels, and the dialog closes up to fit, as it does
# in an Xfce session on such a laptop.
xvfb-run -a -s "-screen 0 1366x768x24 -dpi 96 -nolisten tcp" \
  env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1.25 "$build/bin/lumora-dialog-screenshots" --images "$images" \
  --out "$out" --prefix options-1366x768-125 --pages spherical,picture --area 1093x593
