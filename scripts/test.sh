#!/usr/bin/env bash
# Runs every test of a built tree: the CTest suite (unit and end-to-end tests),
# then the fuzz targets for a bounded time each.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 600

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh "$BUILD"
fi
