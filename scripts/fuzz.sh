#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs each for the given time.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# Corpora grow in build/fuzz/corpus/<target> (seeded from fuzz/make_seeds.py)
# and survive between runs; inputs that crash land in
# build/fuzz/findings/<target>. A finding makes the script exit non-zero; keep
# the input as a regression seed in fuzz/make_seeds.py once the fault is mended.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
jobs=${FUZZ_BUILD_JOBS:-3}
build=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_SANITIZE=fuzzer \
  -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/kel_fuzz_}"

python3 fuzz/make_seeds.py "$build/seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  cp -n "$build/seeds/$t"/* "$corpus"/ 2>/dev/null || true
  echo "== $t: ${seconds}s"
  if ! "$build/fuzz/kel_fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" \
      >"$build/$t.log" 2>&1; then
    failed+=("$t")
    tail -n 40 "$build/$t.log"
  else
    grep -E "^stat::(number_of_executed_units|new_units_added)" "$build/$t.log" | tr '\n' ' '
    echo
  fi
done
if ((${#failed[@]})); then
  echo "findings in: ${failed[*]} (inputs in $build/findings)"
  exit 1
fi
echo "no findings"
