#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the sources, builds, and runs every test:
# the normal build, then the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# then the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/check-format.sh
jobs=$(nproc)

scripts/configure.sh build
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/configure.sh build-asan -DJOBCORE_SANITIZE=address,undefined
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no-sanitizer

scripts/configure.sh build-tsan -DJOBCORE_SANITIZE=thread
cmake --build build-tsan
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
