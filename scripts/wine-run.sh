#!/bin/sh
# Runs a Windows program of the build under Wine, in the build's own Wine prefix: the emulator
# CTest starts each test of build-win/ with.
#   wine-run.sh WINE64 PREFIX PROGRAM [ARG...]
# Wine's debugger stays off, so that a crash ends the program at once instead of starting it.
wine=$1
export WINEPREFIX="$2"
shift 2
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
exec "$wine" "$@"
