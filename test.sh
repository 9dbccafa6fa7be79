#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the sources, builds, and runs every test:
# the normal build (then checks that every EntryPoint ran in both variants), then the whole suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer.
# At the end (also after a failure) it prints how long each phase took.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

phase_names=()
phase_seconds=()
phase_started=$SECONDS
phase_name=""
# phase NAME: ends the phase that is running (recording its time) and starts NAME.
phase() {
  if [ -n "$phase_name" ]; then
    phase_names+=("$phase_name")
    phase_seconds+=($((SECONDS - phase_started)))
  fi
  phase_name=$1
  phase_started=$SECONDS
}
print_phase_times() {
  local status=$?
  phase ""
  echo
  echo "test.sh phases (seconds):"
  local i
  for i in "${!phase_names[@]}"; do
    printf '  %-28s %5d\n' "${phase_names[$i]}" "${phase_seconds[$i]}"
  done
  printf '  %-28s %5d\n' "total" "$SECONDS"
  return $status
}
trap print_phase_times EXIT

phase "install packages"
scripts/install-deps.sh
phase "check formatting"
scripts/check-format.sh

phase "build"
scripts/configure.sh build
cmake --build build
phase "tests"
# Each test process appends the EntryPoint variants the host handed out to a file in this folder;
# afterwards every row of jobcore/entrypoints.def must have run as _avx2 and as _x64_sse2.
variant_record=$PWD/build/variant-record
rm -rf "$variant_record"
mkdir -p "$variant_record"
JOBCORE_VARIANT_RECORD=$variant_record ctest --test-dir build --output-on-failure -j "$jobs"
build/tests/variant_coverage "$variant_record"

phase "build, AddressSanitizer"
scripts/configure.sh build-asan -DJOBCORE_SANITIZE=address,undefined
cmake --build build-asan
phase "tests, AddressSanitizer"
# The suites' second runs against the Mach-O file (label macho) are left to the normal tree: here
# they would run the same host code on the same inputs as the ELF runs, with a library file the
# sanitizer does not instrument. The loader's own tests and fuzzer run here. Leaks are checked in
# every process the tests start, less the caches system libraries keep on purpose
# (tests/sanitizers/leaks.supp), and the suppressions used are not printed: the tests read what a
# program writes on standard error.
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/leaks.supp:print_suppressions=0" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE 'no-sanitizer|macho'

phase "build, ThreadSanitizer"
scripts/configure.sh build-tsan -DJOBCORE_SANITIZE=thread
cmake --build build-tsan --target threads_tests
phase "tests, ThreadSanitizer"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
