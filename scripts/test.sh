#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test twice: once in the
# normal build, once built with AddressSanitizer and UndefinedBehaviorSanitizer
# (any report fails the run).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

./scripts/build.sh build
(cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 300)

./scripts/build.sh build-asan -DBW_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
