#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
if [ ! -x build/bin/tabvert ]; then
  echo "run.sh: the window program is not part of the build yet" >&2
  exit 1
fi
exec build/bin/tabvert "$@"
