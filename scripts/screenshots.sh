#!/usr/bin/env bash
# Takes one screenshot per tab of the main window with a real file loaded,
# under a virtual X display (Xvfb) as large as the window, and rewrites the
# gallery in README.md between its two gallery markers.
#   bash scripts/screenshots.sh [FILE]          -> docs/tab-N-title.png at 1400x900
#   SIZE=800x600 OUT=/tmp/shots bash scripts/screenshots.sh    (no README change)
# The gallery run also takes every tab at each of SMALL_SIZES (default
# 800x600 and 1024x768), with the hex page and the PE Header view, into
# SMALL_OUT/WxH (default build/screenshots/WxH), for checking small screens.
set -euo pipefail
cd "$(dirname "$0")/.."
FILE=${1:-tests/fixtures/lumen32.exe}
SIZE=${SIZE:-1400x900}
OUT=${OUT:-docs}
SMALL_SIZES=${SMALL_SIZES:-800x600 1024x768}
BUILD_DIR=${BUILD_DIR:-build}
SMALL_OUT=${SMALL_OUT:-$BUILD_DIR/screenshots}
COLUMNS_PER_ROW=3

bash scripts/setup.sh --screenshots
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --target lumen-screenshots --parallel 4
mkdir -p "$OUT"
rm -f "$OUT"/tab-*.png
listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
xvfb-run -a -s "-screen 0 ${SIZE}x24" env QT_QPA_PLATFORM=xcb \
  "$BUILD_DIR/tools/lumen-screenshots" --size "$SIZE" --out "$OUT" "$FILE" >"$listing"
cat "$listing"

[ "$OUT" = docs ] || exit 0
for small in $SMALL_SIZES; do
  mkdir -p "$SMALL_OUT/$small"
  rm -f "$SMALL_OUT/$small"/tab-*.png "$SMALL_OUT/$small"/extra-*.png
  xvfb-run -a -s "-screen 0 ${small}x24" env QT_QPA_PLATFORM=xcb \
    "$BUILD_DIR/tools/lumen-screenshots" --size "$small" --out "$SMALL_OUT/$small" --extras "$FILE"
done
gallery=$(mktemp)
trap 'rm -f "$listing" "$gallery"' EXIT
{
  echo "<table>"
  n=0
  while IFS=$'\t' read -r path title; do
    title=${title//&/&amp;}
    [ $((n % COLUMNS_PER_ROW)) -eq 0 ] && echo "<tr>"
    echo "<td align=\"center\"><a href=\"$path\"><img src=\"$path\" width=\"280\" alt=\"$title tab\"></a><br>$title</td>"
    n=$((n + 1))
    [ $((n % COLUMNS_PER_ROW)) -eq 0 ] && echo "</tr>"
  done <"$listing"
  [ $((n % COLUMNS_PER_ROW)) -ne 0 ] && echo "</tr>"
  echo "</table>"
} >"$gallery"
awk -v gallery="$gallery" '
  /<!-- gallery start -->/ { print; while ((getline line < gallery) > 0) print line; skip = 1; next }
  /<!-- gallery end -->/ { skip = 0 }
  !skip { print }
' README.md >README.md.new
mv README.md.new README.md
