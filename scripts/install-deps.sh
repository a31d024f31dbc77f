#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test Tabvert.
# Idempotent: when every package is already installed it returns at once.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev
  # call stacks in crash reports: symbols and source lines of the loaded modules
  libdw-dev
  # the converter's check that an input read twice gave the same bytes both times
  libxxhash-dev
  # the "ICU" text-conversion engine: ICU's common library, loaded at run time, and its
  # development files, which tell the build the ICU version to load
  libicu72 libicu-dev
  # window tests: virtual display, X11 and accessibility access, CJK font
  xvfb xauth x11-utils openbox python3 python3-xlib dbus-daemon dbus-x11 at-spi2-core python3-pyatspi
  fontconfig fonts-noto-cjk imagemagick
  # reading converted files back in tests
  python3-xlrd gnumeric
  # reading the Windows programs' resources back in tests
  python3-pefile
  # the Debian package: dpkg-shlibdeps finds its dependencies (dpkg-dev, below), lintian checks it
  # and appstreamcli its software-centre description
  lintian appstream
  # the Windows build: cross-compiler (posix threads) and Wine to run its programs and tests
  g++-mingw-w64-x86-64-posix wine64
  # ...and the toolkit for its window, built from Debian's source package (scripts/build-wx-win.sh)
  dpkg-dev xz-utils debian-archive-keyring
)
# Installed without the packages they recommend: LibreOffice's spreadsheet alone reads the test
# sheets, and its recommendations would add hundreds of megabytes.
lean_packages=(
  libreoffice-calc
)

missing_from() {
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      echo "$p"
    fi
  done
}
mapfile -t missing < <(missing_from "${packages[@]}")
mapfile -t missing_lean < <(missing_from "${lean_packages[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#missing_lean[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]} ${missing_lean[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
[ ${#missing[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y "${missing[@]}"
[ ${#missing_lean[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y --no-install-recommends "${missing_lean[@]}"
