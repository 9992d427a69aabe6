#!/usr/bin/env bash
# Draws the station's own pictures into station/: the window icon and the dashboard background.
# Needs ImageMagick (apt-get install imagemagick); the pictures are committed, so only a new
# picture needs it.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/station"
mkdir -p "$out"

# Icon: a red thermometer on a white disc, in the usual icon sizes.
convert -size 256x256 xc:none \
  -fill '#1f4e8c' -draw 'circle 128,128 128,8' \
  -fill white -draw 'circle 128,128 128,22' \
  -fill '#d0d0d0' -draw 'roundrectangle 108,40 148,170 20,20' \
  -fill '#e02020' -draw 'roundrectangle 118,90 138,170 10,10' \
  -fill '#e02020' -draw 'circle 128,188 128,160' \
  -define icon:auto-resize=256,64,48,32,16 "$out/Logo1.ico"

# Background: a calm blue gradient with a soft band behind the tiles.
convert -size 1366x768 gradient:'#dfe9f5'-'#7ea6d6' \
  -fill 'rgba(255,255,255,0.35)' -draw 'roundrectangle 40,90 640,380 24,24' \
  -fill 'rgba(255,255,255,0.35)' -draw 'roundrectangle 1040,140 1330,300 24,24' \
  -fill '#1f4e8c' -font DejaVu-Sans-Bold -pointsize 34 -annotate +48+60 'Meridal temperature station' \
  -quality 90 "$out/fullF1.jpg"
