#!/usr/bin/env bash
# Installs what the tests need besides the build's packages, builds
# everything and runs the whole test suite offscreen through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
