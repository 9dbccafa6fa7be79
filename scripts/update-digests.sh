#!/usr/bin/env bash
# Rewrites tests/elf_and_macho/entry_point_digests.txt, the record of what every EntryPoint computes
# on the fixed inputs of entry_point_outputs, from what the ELF and the Mach-O builds compute now
# (they must agree). Only for a change meant to change kernel outputs: see README.md.
# Builds what it needs in ./build (configuring it when it is not yet).
set -euo pipefail
cd "$(dirname "$0")/.."
digests=tests/elf_and_macho/entry_point_digests.txt
[ -f build/build.ninja ] || scripts/configure.sh build
cmake --build build --target write_entry_point_digests
build/tests/elf_and_macho/write_entry_point_digests "$digests"
if ! git ls-files --error-unmatch "$digests" >/dev/null 2>&1; then
  echo "$digests is new: add it"
elif git diff --quiet -- "$digests"; then
  echo "no digest changed"
else
  echo "changed runs (- before, + now):"
  git diff --no-color -U0 -- "$digests" | grep '^[-+][^-+]' || true
fi
