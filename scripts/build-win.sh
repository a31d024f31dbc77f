#!/usr/bin/env bash
# Cross-compiles the Windows programs and tests into build-win/ with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix) and GoogleTest built from Debian's sources; the tests then run under
# Wine with ./scripts/test-win.sh.
#   ./scripts/build-win.sh [target...]
# Without targets it builds the library, build-win/bin/tabvert-convert.exe and the test programs
# that compile for Windows so far (the other libraries' tests still use POSIX calls directly).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(tabvert-convert ruvo_port_tests ruvo_port_print_args ruvo_core_tests ruvo_csv_tests
           ruvo_settings_tests ruvo_fatal_tests miniexcel_tests tabvert_driver_tests)
fi
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTABVERT_BUILD_APP=OFF
cmake --build build-win -j "$jobs" --target "${targets[@]}"
