#!/usr/bin/env bash
# Cross-compiles the Windows programs and tests into build-win/ with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix) and GoogleTest built from Debian's sources; the tests then run under
# Wine with ./scripts/test-win.sh.
#   ./scripts/build-win.sh [target...]
# Without targets it builds everything: build-win/bin/tabvert-convert.exe and every test program.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTABVERT_BUILD_APP=OFF
if [ $# -eq 0 ]; then
  cmake --build build-win -j "$jobs"
else
  cmake --build build-win -j "$jobs" --target "$@"
fi
