#!/usr/bin/env bash
# Makes a world-map silhouette of the home screen, from NASA's Visible Earth image in Debian's
# xplanet-images (free of licensing fees per its copyright file): a pixel is ocean when blue
# dominates it; land becomes opaque in the given colour, ocean transparent, the polar ice is
# cropped. The colour is baked in so the screen draws a plain image, not an effect; it draws it
# at a third of its pixel size. Two colours only, so it is stored with a palette, which decodes in
# a third of the time. Beside it, <out>-1x.png: the same scaled to the size drawn, smoothed, for
# screens of one pixel per point, which then decode a ninth of the pixels.
set -euo pipefail
source=${1:?source image}
out=${2:?output png}
colour=${3:?land colour, e.g. "#373737"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert "$source" -resize 1440x720 -fx "(b > r*1.1 && b > g) ? 0 : 1" -morphology Open Disk:1 \
  -crop 1440x530+0+60 +repage "$tmp/mask.png"
convert -size 1440x530 "xc:$colour" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite \
  "PNG8:$tmp/map.png"
convert "$tmp/map.png" -resize 480x177! "PNG32:$tmp/map-1x.png"
mkdir -p "$(dirname "$out")"
mv "$tmp/map-1x.png" "${out%.png}-1x.png"
mv "$tmp/map.png" "$out"
