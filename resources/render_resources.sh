#!/usr/bin/env bash
# Renders the program's data files with ImageMagick (Debian package imagemagick):
#   splash.png    800x600 splash background; the program draws its name in the
#                 band y 40-100 and its organisation in y 500-550, so both stay dark
#   icon.ico      window and application icon, 16/24/32/48/64/256 pixels
#   icon-256.png  the same icon for the desktop entry
# Deterministic: rerunning gives the same pictures.
set -euo pipefail
cd "$(dirname "$0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Splash: near-black with an ember glow rising from the bottom, a faint green
# terminal grid and a scatter of sparks.
convert -size 800x600 xc:'#0a0a0a' \
  \( -size 800x600 xc:'#7a2800' \( -size 800x600 xc: -fx 'exp(-((i-400)^2/(2*300^2) + (j-660)^2/(2*260^2)))' \) \
     -compose multiply -composite \) \
  -compose screen -composite \
  \( -size 800x600 xc:none -stroke '#00ff0018' -strokewidth 1 \
     -draw "$(for x in $(seq 0 40 800); do printf 'line %d,0 %d,600 ' "$x" "$x"; done)" \
     -draw "$(for y in $(seq 0 40 600); do printf 'line 0,%d 800,%d ' "$y" "$y"; done)" \) \
  -compose over -composite \
  "$work/base.png"

sparks=""
seed=12345
for _ in $(seq 1 140); do
  seed=$(( (seed * 1103515245 + 12345) % 2147483648 ))
  x=$(( seed % 800 ))
  seed=$(( (seed * 1103515245 + 12345) % 2147483648 ))
  y=$(( 180 + seed % 300 ))
  seed=$(( (seed * 1103515245 + 12345) % 2147483648 ))
  r=$(( 1 + seed % 3 ))
  sparks+="circle $x,$y $((x + r)),$y "
done
convert "$work/base.png" \
  \( -size 800x600 xc:none -fill '#ff8c1a' -stroke none -draw "$sparks" -blur 0x2 \) \
  -compose screen -composite \
  \( -size 800x600 xc:none -fill '#ffd27f' -stroke none -draw "$sparks" \) \
  -compose screen -composite \
  -fill none -stroke '#00ff00' -strokewidth 2 -draw 'rectangle 3,3 796,596' \
  -fill '#00ff00' -stroke none -font DejaVu-Sans-Mono -pointsize 14 \
  -annotate +24+140 'PE/COFF  |  RESOURCES  |  IMPORTS  |  STRINGS  |  x86/x64  |  YARA' \
  -depth 8 -define png:color-type=2 splash.png

# Icon: a glowing ember on a green-framed black tile, drawn at 256 and scaled down.
convert -size 256x256 xc:none \
  -fill '#0a0a0a' -stroke '#00ff00' -strokewidth 10 -draw 'roundrectangle 8,8 247,247 36,36' \
  \( -size 256x256 radial-gradient:'#ff9a1f'-none -resize 70% -gravity center -background none -extent 256x256 \) \
  -gravity center -compose over -composite \
  -fill '#ffe0a0' -stroke none -draw 'polygon 128,58 168,140 128,198 88,140' \
  -fill '#0a0a0a' -draw 'polygon 128,112 148,150 128,178 108,150' \
  -fill '#00ff00' -font DejaVu-Sans-Mono-Bold -pointsize 46 -gravity south -annotate +0+22 'PE' \
  -depth 8 -define png:color-type=6 icon-256.png
convert icon-256.png -define icon:auto-resize=256,64,48,32,24,16 icon.ico
