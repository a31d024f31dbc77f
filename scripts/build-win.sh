#!/usr/bin/env bash
# Cross-compiles the Windows programs and tests into build-win/ with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix) and GoogleTest built from Debian's sources; the tests then run under
# Wine with `ctest --test-dir build-win` (scripts/wine-env.sh sets Wine up for that).
#   ./scripts/build-win.sh [target...]   (default: everything)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTABVERT_BUILD_APP=OFF
if [ $# -eq 0 ]; then
  cmake --build build-win -j "$jobs"
else
  for target in "$@"; do cmake --build build-win -j "$jobs" --target "$target"; done
fi
