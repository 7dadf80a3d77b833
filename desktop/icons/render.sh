#!/usr/bin/env bash
# Renders the PNG sizes of the icon from kescomm.svg (needs rsvg-convert,
# Debian package librsvg2-bin). The PNGs are kept in the tree so that a
# build needs no SVG renderer and the program no SVG plugin.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" kescomm.svg -o "kescomm-$size.png"
done
