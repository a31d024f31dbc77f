#!/usr/bin/env bash
# Cross-compiles the Windows programs and tests into build-win/ with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix) and GoogleTest built from Debian's sources; the tests then run under
# Wine with ./scripts/test-win.sh.
#   ./scripts/build-win.sh [target...]
# Without targets it builds everything: build-win/bin/tabvert.exe (the window),
# build-win/bin/tabvert-convert.exe, every test program, and the Windows package,
# build-win/package/tabvert-<version>-win64.zip. The toolkit for the window is built once per
# machine by scripts/build-wx-win.sh (about ten minutes the first time) and kept in a cache folder.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTABVERT_BUILD_APP=ON
if [ $# -eq 0 ]; then
  cmake --build build-win -j "$jobs"
  (cd build-win && cpack -G ZIP --config CPackConfig.cmake -B package >/dev/null)
  echo "build-win.sh: package build-win/package/tabvert-*-win64.zip"
else
  cmake --build build-win -j "$jobs" --target "$@"
fi
