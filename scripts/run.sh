#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; starting the window on a virtual one (xvfb-run), where nobody can" \
       "see it. To convert files without a display, use build/bin/tabvert-convert FILE..." >&2
  exec xvfb-run -a build/bin/tabvert "$@"
fi
exec build/bin/tabvert "$@"
