#!/usr/bin/env bash
# Draws the program's icon (ombrel.ico: an amber umbrella on dark blue) and its busy
# spinner (pictures/spinner.gif: 12 frames of a turning arc). The results are kept in
# the repository; run this again only to change them. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$convert" -size 256x256 xc:'rgb(30,52,93)' \
    -fill 'rgb(254,193,13)' -stroke none \
    -draw 'path "M 28,140 A 100,100 0 0 1 228,140 Q 203,122 178,140 Q 153,122 128,140 Q 103,122 78,140 Q 53,122 28,140 Z"' \
    -stroke 'rgb(254,193,13)' -strokewidth 14 -fill none \
    -draw 'line 128,140 128,206' -draw 'arc 96,186 128,226 0,180' \
    "$work/icon.png"
"$convert" "$work/icon.png" -alpha set -depth 8 -define icon:auto-resize=32 ombrel.ico

mkdir -p pictures
frames=()
for i in $(seq 0 11); do
    start=$((i * 30))
    "$convert" -size 20x20 xc:white -fill none -stroke 'rgb(220,220,220)' -strokewidth 3 \
        -draw 'circle 10,10 10,3' \
        -stroke 'rgb(30,52,93)' -draw "arc 3,3 17,17 $start,$((start + 100))" \
        "$work/frame$i.gif"
    frames+=("$work/frame$i.gif")
done
"$convert" -delay 8 -loop 0 -dispose Background "${frames[@]}" pictures/spinner.gif
