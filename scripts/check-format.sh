#!/usr/bin/env bash
# Fails when a tracked C, C++ or Objective-C++ source differs from what the committed .clang-format
# makes of it. The tables (*.def, *.inc) keep one row per line and are not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' '*.mm' | xargs -0 clang-format --dry-run -Werror
