#!/usr/bin/env bash
# Takes one screenshot per tab of the main window with a real file loaded,
# under a virtual X display (Xvfb) as large as the window.
#   bash scripts/screenshots.sh [FILE]          -> docs/tab-N-title.png at 1400x900
#   SIZE=800x600 OUT=/tmp/shots bash scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
FILE=${1:-tests/fixtures/lumen32.exe}
SIZE=${SIZE:-1400x900}
OUT=${OUT:-docs}
BUILD_DIR=${BUILD_DIR:-build}

bash scripts/setup.sh
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --target lumen-screenshots --parallel 4
rm -f "$OUT"/tab-*.png
xvfb-run -a -s "-screen 0 ${SIZE}x24" env QT_QPA_PLATFORM=xcb \
  "$BUILD_DIR/tools/lumen-screenshots" --size "$SIZE" --out "$OUT" "$FILE"
