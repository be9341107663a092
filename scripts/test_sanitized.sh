#!/usr/bin/env bash
# Builds the whole test suite with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs it through ctest,
# offscreen. Any sanitizer report aborts the test that hit it, so ctest fails.
# Leak detection stays on for every suite, the GUI ones included: under the
# offscreen platform Qt and fontconfig leave nothing that LeakSanitizer reports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
BUILD_DIR=${BUILD_DIR:-build-sanitize}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLUMEN_SANITIZE=ON -DLUMEN_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" --parallel
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)"
