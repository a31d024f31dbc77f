#!/usr/bin/env bash
# Builds the Linux programs into build/ and makes the Debian package of them:
#   ./scripts/build-deb.sh
# leaves build/package/tabvert_<version>_<architecture>.deb, which
#   sudo apt install ./build/package/tabvert_*.deb
# installs with the Debian packages it needs. The packages the build needs come from
# scripts/install-deps.sh (or ./scripts/run.sh, which runs it).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABVERT_BUILD_APP=ON
# cpack builds everything the build holds before it packages; doing it first shows the progress.
cmake --build build -j "$jobs"
rm -f build/package/tabvert_*.deb
(cd build && cpack -G DEB --config CPackConfig.cmake -B package >/dev/null)
echo "build-deb.sh: package $(ls build/package/tabvert_*.deb)"
