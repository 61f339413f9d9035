#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a bounded time. Fails on any crash, leak or hang.
# Usage: fuzz.sh [BUILD] [build|run|all]: the second word does one half only.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_BUILD=${1:-build}-fuzz
STEP=${2:-all}
SECONDS_EACH=${FUZZ_SECONDS:-60}
[ -f fuzz/CMakeLists.txt ] || exit 0
ls fuzz/*/CMakeLists.txt >/dev/null 2>&1 || exit 0

if [ "$STEP" != run ]; then
CC=clang-16 CXX=clang++-16 cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DZAZU_FUZZ=ON -DZAZU_TESTS=OFF -DZAZU_BENCH=OFF \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 >/dev/null
cmake --build "$FUZZ_BUILD" --target fuzz_all -j "$(nproc)"
fi
[ "$STEP" = build ] && exit 0

read -r -a targets < <(tr ';' ' ' < "$FUZZ_BUILD/fuzz-targets.txt"; echo)

# One target per core at a time; each runs for its bounded time.
run_target() {
  local t=$1 bin corpus
  bin=$(find "$FUZZ_BUILD/fuzz" -type f -name "$t" -perm -u+x | head -n 1)
  corpus="$FUZZ_BUILD/corpus/$t"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("fuzz/seeds/$t")
  "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" "${seeds[@]}" > "$FUZZ_BUILD/$t.log" 2>&1
}

jobs_max=$(nproc)
pids=()
names=()
failed=0
wait_first() {
  if ! wait "${pids[0]}"; then
    tail -n 60 "$FUZZ_BUILD/${names[0]}.log"
    echo "fuzz: ${names[0]} FAILED"
    failed=1
  else
    echo "fuzz: ${names[0]} clean"
  fi
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
}
for t in "${targets[@]}"; do
  [ ${#pids[@]} -ge "$jobs_max" ] && wait_first
  echo "fuzz: $t for ${SECONDS_EACH}s"
  run_target "$t" &
  pids+=($!)
  names+=("$t")
done
while [ ${#pids[@]} -gt 0 ]; do wait_first; done
exit $failed
