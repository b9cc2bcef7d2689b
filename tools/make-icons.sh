#!/usr/bin/env bash
# Renders the program icon's PNG sizes from dist/icons/lumora.svg (the source;
# the PNGs are committed so a build needs no SVG renderer).
# Needs rsvg-convert: scripts/install-deps.sh --icons
set -euo pipefail
folder=$(cd "$(dirname "$0")/../dist/icons" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$folder/lumora.svg" -o "$folder/lumora-$size.png"
done
