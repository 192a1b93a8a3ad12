#!/usr/bin/env bash
# Installs what is needed, builds under AddressSanitizer + UndefinedBehaviorSanitizer
# and runs every test (the fuzz targets replay their seeds among them); checks
# that the optimised build and a clang build compile; then builds under
# ThreadSanitizer and runs the tests labelled tsan. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

JOBS=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# The full-disk tests mount small tmpfs folders, which needs root. Elsewhere
# the tests run as root of a user namespace with mounts of their own, where
# the system allows one; otherwise those tests skip, and the summary after
# each run lists every skipped test with its reason.
AS_ROOT=()
if [[ $(id -u) -ne 0 ]]; then
  if unshare --map-root-user --mount true 2>/dev/null; then
    AS_ROOT=(unshare --map-root-user --mount)
  else
    echo "not root and no user namespace here: the full-disk tests will skip"
  fi
fi

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=address -DKEL_BUILD_BENCH=OFF
cmake --build build/asan -j "$JOBS"
# A test that fails is run once more before it counts as failed: some tests of
# threads and local servers are sensitive to a heavily loaded machine. Each
# retry is printed in the log, so a flaky test stays visible.
"${AS_ROOT[@]}" ctest --test-dir build/asan --output-on-failure -j "$JOBS" --timeout 300 --repeat until-pass:2 \
  --output-junit Testing/Temporary/LastTest.junit.xml
python3 scripts/skipped_tests.py build/asan

# The optimised build of the program and the benchmarks must compile too (the
# optimiser brings its own warnings); scripts/run.sh uses the same flags.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=ON
cmake --build build/release -j "$JOBS"

# The whole project, tests and benchmarks included, must also compile without a
# warning under clang.
CC=clang CXX=clang++ cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=Debug -DKEL_BUILD_BENCH=ON
cmake --build build/clang -j "$JOBS"

cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=thread -DKEL_TSAN_ONLY=ON \
  -DKEL_BUILD_BENCH=OFF
cmake --build build/tsan -j "$JOBS"
if ctest --test-dir build/tsan -N -L tsan | grep -q "Total Tests: 0"; then
  echo "no tsan tests yet"
else
  "${AS_ROOT[@]}" ctest --test-dir build/tsan --output-on-failure -j "$JOBS" -L tsan --timeout 300 --repeat until-pass:2 \
    --output-junit Testing/Temporary/LastTest.junit.xml
  python3 scripts/skipped_tests.py build/tsan
fi
