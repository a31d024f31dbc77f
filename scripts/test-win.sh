#!/usr/bin/env bash
# Runs the Windows build's tests (build-win/, made by scripts/build-win.sh) under Wine: prepares the
# build's Wine prefix, keeps one Wine server running for the whole run and stops it afterwards.
#   ./scripts/test-win.sh [ctest arguments...]   (e.g. -R ruvo_port_tests)
set -euo pipefail
cd "$(dirname "$0")/.."

wine_dir=/usr/lib/wine
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
"$wine_dir/wineserver" -p || true  # one may run already
trap '"$wine_dir/wineserver" -k || true' EXIT
# The first program creates the prefix; tests running side by side must find it made. Wine's .NET
# and HTML engines are left out of it: nothing here uses them, and they would be fetched online.
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mscoree=d;mshtml=d" "$wine_dir/wine64" wineboot -i >/dev/null 2>&1 || true
ctest --test-dir build-win --output-on-failure "$@"
