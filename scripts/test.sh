#!/usr/bin/env bash
# Runs every test of a built tree: the CTest suite (unit and end-to-end tests),
# then the fuzz targets for a bounded time each.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

# The fuzz targets are built (with clang, at the lowest priority) while the
# tests run: much of the tests' time is spent waiting on their peers, and the
# build takes the cores they leave idle. Its output is kept for a failure.
fuzz_build=
if [ -x scripts/fuzz.sh ]; then
  nice -n 19 scripts/fuzz.sh "$BUILD" build > "$BUILD/fuzz-build.log" 2>&1 &
  fuzz_build=$!
fi

status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 600 || status=$?

if [ -n "$fuzz_build" ]; then
  if ! wait "$fuzz_build"; then
    cat "$BUILD/fuzz-build.log"
    echo "fuzz: the build FAILED"
    exit 1
  fi
  [ "$status" -eq 0 ] || exit "$status"
  scripts/fuzz.sh "$BUILD" run
fi
exit "$status"
