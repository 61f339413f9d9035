#!/usr/bin/env bash
# Runs every test of a built tree: the CTest suite (unit and end-to-end tests),
# then the fuzz targets for a bounded time each.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

# The benchmark programs (never run as tests) and the fuzz targets (with
# clang) are built while the tests run: much of the tests' time is spent
# waiting on their peers, and the builds take the cores they leave idle. They
# run as an idle-class task where the system allows it (a test that wakes up
# takes its core at once; a niced task would still get a share), else at the
# lowest priority. Their output is kept for a failure.
low=(nice -n 19)
chrt --idle 0 true 2>/dev/null && low=(chrt --idle 0 nice -n 19)
bench_build=
if cmake --build "$BUILD" --target help 2>/dev/null | grep -q '^bench_all'; then
  "${low[@]}" cmake --build "$BUILD" --target bench_all > "$BUILD/bench-build.log" 2>&1 &
  bench_build=$!
fi
fuzz_build=
if [ -x scripts/fuzz.sh ]; then
  "${low[@]}" scripts/fuzz.sh "$BUILD" build > "$BUILD/fuzz-build.log" 2>&1 &
  fuzz_build=$!
fi

# Two tests more than there are cores: most of them spend a part of their
# time waiting on a peer (on two cores one more took a fifth off the suite's
# time, the second an eighth of what was left).
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$(($(nproc) + 2))" --timeout 600 || status=$?

if [ -n "$bench_build" ] && ! wait "$bench_build"; then
  cat "$BUILD/bench-build.log"
  echo "bench: the build FAILED"
  exit 1
fi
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
