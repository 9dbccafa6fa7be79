#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: jobcore-run demo, which runs every
# subsystem on built-in inputs and writes its figures (PNG and SVG) to ./jobcore-demo-out.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/configure.sh build
cmake --build build
./build/tools/jobcore-run demo
