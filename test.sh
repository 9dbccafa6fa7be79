#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the sources, builds, and runs every test:
# the normal build (then checks that every EntryPoint ran in both variants), then the whole suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/check-format.sh
jobs=$(nproc)

scripts/configure.sh build
cmake --build build
# Each test process appends the EntryPoint variants the host handed out to a file in this folder;
# afterwards every row of jobcore/entrypoints.def must have run as _avx2 and as _x64_sse2.
variant_record=$PWD/build/variant-record
rm -rf "$variant_record"
mkdir -p "$variant_record"
JOBCORE_VARIANT_RECORD=$variant_record ctest --test-dir build --output-on-failure -j "$jobs"
build/tests/variant_coverage "$variant_record"

scripts/configure.sh build-asan -DJOBCORE_SANITIZE=address,undefined
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no-sanitizer

scripts/configure.sh build-tsan -DJOBCORE_SANITIZE=thread
cmake --build build-tsan
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
