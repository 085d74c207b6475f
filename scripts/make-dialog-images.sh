#!/usr/bin/env bash
# Draws the dialog images under assets/imgs/dialog/ (ImageMagick). The PNGs are committed; run
# this only to change them.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/assets/imgs/dialog"
mkdir -p "$out"
# error.png: a red disc with a white cross, on transparency.
convert -size 144x144 xc:none \
  -fill '#E53935' -draw 'circle 72,72 72,6' \
  -stroke white -strokewidth 12 -draw 'line 48,48 96,96' -draw 'line 96,48 48,96' \
  -define png:compression-level=9 -strip "PNG32:$out/error.png"
