#!/usr/bin/env bash
# Runs every test of a built tree: the CTest suite (unit and end-to-end tests),
# then the fuzz targets for a bounded time each.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

# The fuzz targets are built (with clang) while the tests run: much of the
# tests' time is spent waiting on their peers, and the build takes the cores
# they leave idle. It runs as an idle-class task where the system allows it
# (a test that wakes up takes its core at once; a niced task would still get
# a share), else at the lowest priority. Its output is kept for a failure.
fuzz_build=
if [ -x scripts/fuzz.sh ]; then
  low=(nice -n 19)
  chrt --idle 0 true 2>/dev/null && low=(chrt --idle 0 nice -n 19)
  "${low[@]}" scripts/fuzz.sh "$BUILD" build > "$BUILD/fuzz-build.log" 2>&1 &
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
