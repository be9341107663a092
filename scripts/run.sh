#!/usr/bin/env bash
# Builds the workbench and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/app/lumen-of-embers "$@"
