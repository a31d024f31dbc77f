#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite four times: an optimised
# build (build/), a build under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/), one
# under ThreadSanitizer (build-tsan/), and the Windows build (build-win/), cross-compiled with
# mingw-w64 and run under Wine. Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABVERT_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABVERT_TSAN=ON
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs"

./scripts/build-win.sh
./scripts/test-win.sh -j "$jobs"

echo "test.sh: all tests passed in all four builds"
