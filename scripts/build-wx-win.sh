#!/usr/bin/env bash
# Builds the toolkit (wxWidgets, base and core libraries, static, Unicode) for 64-bit Windows
# from Debian's source package, once per machine, and prints the folder holding the result.
#
#   dir=$(scripts/build-wx-win.sh)    # progress on stderr, the folder on stdout
#
# The result lives in a cache folder named after the source package's version,
# ${XDG_CACHE_HOME:-~/.cache}/tabvert/wx-<version>-mingw64 (TABVERT_CACHE_DIR replaces
# ".../tabvert", TABVERT_WX_WIN_DIR names the folder itself). When it is there and was built by
# this recipe, the script prints it at once and touches neither the network nor the compiler.
# Otherwise it fetches the source through an apt configuration of its own (the system's sources
# and package lists are left alone), builds in a temporary folder beside the result and moves the
# installed tree into place only when it is complete: an interrupted run leaves nothing half
# made, and the next run starts afresh. Two runs at once wait for each other.
#
# Environment: TABVERT_JOBS (parallel compile jobs, default: the number of cores),
# TABVERT_DEBIAN_MIRROR (default http://deb.debian.org/debian), TABVERT_DEBIAN_SUITE (default
# bookworm). Delete <cache>/apt to make the script look up the archive's current version again.
#
# Needs: cmake, ninja-build, g++-mingw-w64-x86-64-posix, dpkg-dev (dpkg-source), xz-utils,
# debian-archive-keyring, apt.
set -euo pipefail
exec 3>&1 1>&2
me=build-wx-win.sh
trap 'echo "$me: FAILED (line $LINENO: $BASH_COMMAND)" >&2' ERR
die() { echo "$me: $*" >&2; exit 1; }

repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
source_package=wxwidgets3.2
# Raised whenever the options below change in a way that needs a new build.
recipe_revision=1
jobs=${TABVERT_JOBS:-$(nproc)}
mirror=${TABVERT_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=${TABVERT_DEBIAN_SUITE:-bookworm}
cache=${TABVERT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tabvert}

# Only base and core (with the small adv library core always brings) are built. The repacked
# Debian source has no bundled zlib, expat, libjpeg, libpng or libtiff; the window needs none of
# them, nor wxRegEx, the network classes or the other libraries, so all of these are off.
# The Release build compiles without -g (for GCC the toolkit's stripped release is the default):
# its libraries carry no debug information, and crash reports name its functions from the
# programs' symbol tables alone.
wx_options=(
  -DwxBUILD_SHARED=OFF -DwxUSE_UNICODE=ON -DwxBUILD_INSTALL=ON
  -DwxBUILD_SAMPLES=OFF -DwxBUILD_TESTS=OFF -DwxBUILD_DEMOS=OFF -DwxBUILD_BENCHMARKS=OFF
  -DwxUSE_ZLIB=OFF -DwxUSE_EXPAT=OFF -DwxUSE_LIBJPEG=OFF -DwxUSE_LIBPNG=OFF -DwxUSE_LIBTIFF=OFF
  -DwxUSE_REGEX=OFF -DwxUSE_LIBLZMA=OFF -DwxUSE_SVG=OFF -DwxUSE_ARTPROVIDER_TANGO=OFF
  -DwxUSE_XML=OFF -DwxUSE_XRC=OFF -DwxUSE_AUI=OFF -DwxUSE_HTML=OFF
  -DwxUSE_SOCKETS=OFF -DwxUSE_PROTOCOL=OFF -DwxUSE_PROTOCOL_HTTP=OFF -DwxUSE_PROTOCOL_FTP=OFF
  -DwxUSE_PROTOCOL_FILE=OFF -DwxUSE_URL=OFF -DwxUSE_FS_INET=OFF -DwxUSE_WXHTML_HELP=OFF
  -DwxUSE_PROPGRID=OFF -DwxUSE_RIBBON=OFF -DwxUSE_RICHTEXT=OFF -DwxUSE_STC=OFF
  -DwxUSE_WEBVIEW=OFF -DwxUSE_MEDIACTRL=OFF -DwxUSE_OPENGL=OFF -DwxUSE_DEBUGREPORT=OFF
)

missing=()
need() { command -v "$1" >/dev/null || missing+=("$1 (package $2)"); }
need cmake cmake
need ninja ninja-build
need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
need dpkg-source dpkg-dev
need xz xz-utils
need apt-get apt
need flock util-linux
[ -r /usr/share/keyrings/debian-archive-keyring.gpg ] ||
  missing+=("/usr/share/keyrings/debian-archive-keyring.gpg (package debian-archive-keyring)")
[ ${#missing[@]} -eq 0 ] || die "missing: ${missing[*]}"

mkdir -p "$cache"
exec 9>"$cache/.wx-win.lock"
if ! flock -n 9; then
  echo "$me: another run is using the toolkit cache; waiting for it" >&2
  flock 9
fi

# A private apt configuration: its own source list and package lists under the cache; the
# system's apt configuration (proxies and the like) still applies.
aptdir=$cache/apt
apt_options=(
  -o Dir::Etc::sourcelist="$aptdir/sources.list" -o Dir::Etc::sourceparts="$aptdir/sources.list.d"
  -o Dir::State::Lists="$aptdir/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
)
# Downloads as root would otherwise be handed to apt's sandbox user, who cannot enter the cache.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)
mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial"
sources_line="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main"
if [ "$(cat "$aptdir/sources.list" 2>/dev/null)" != "$sources_line" ]; then
  echo "$sources_line" >"$aptdir/sources.list"
  rm -f "$aptdir/lists/"*_Sources* "$aptdir/lists/"*Release*
fi
update_lists() {
  echo "$me: reading the source package lists of $suite" >&2
  apt-get "${apt_options[@]}" -q update
}
compgen -G "$aptdir/lists/*_Sources*" >/dev/null || update_lists
newest_version() {
  apt-cache "${apt_options[@]}" showsrc "$source_package" |
    sed -n 's/^Version: //p' | sort -V | tail -n 1
}
version=$(newest_version)
[ -n "$version" ] || die "no source package $source_package in $mirror $suite"

dest=$(realpath -m "${TABVERT_WX_WIN_DIR:-$cache/wx-$version-mingw64}")
recipe=$(
  echo "recipe $recipe_revision"
  echo "source $source_package $version"
  x86_64-w64-mingw32-g++-posix --version | head -n 1
  printf '%s\n' "${wx_options[@]}"
)
stamp=.tabvert-wx-recipe
if [ "$(cat "$dest/$stamp" 2>/dev/null)" = "$recipe" ]; then
  echo "$me: using the toolkit built before in $dest" >&2
  echo "$dest" >&3
  exit 0
fi

# A folder without the stamp is not ours to replace.
[ ! -e "$dest" ] || [ -f "$dest/$stamp" ] ||
  die "$dest exists but was not made by this script; move it away or name another folder"

# Left over by runs that were killed outright; the lock says none of them is still going.
parent=$(dirname "$dest")
mkdir -p "$parent"
rm -rf "$parent"/.wx-build.*
work=$(mktemp -d "$parent/.wx-build.XXXXXX")
wineserver_started() { [ -d "$work/wineprefix" ]; }
# The long steps run in the background so that a signal is handled at once, not when they end.
step=
in_background() {
  local status=0
  "$@" &
  step=$!
  wait "$step" || status=$?
  step=
  [ "$status" -eq 0 ] || die "FAILED ($status): $*"
}
cleanup() {
  if [ -n "$step" ]; then
    kill "$step" 2>/dev/null || true
    wait "$step" 2>/dev/null || true
  fi
  if wineserver_started && command -v wineserver >/dev/null; then
    WINEPREFIX=$work/wineprefix wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "$me: interrupted; nothing is kept" >&2; exit 130' INT
trap 'echo "$me: stopped; nothing is kept" >&2; exit 143' TERM HUP
# Nothing in the build should start Wine; if something does, it gets a prefix of its own.
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all

started=$SECONDS
echo "$me: building $source_package $version for Windows in $work (about 10-15 minutes)" >&2
cd "$work"
if ! apt-get "${apt_options[@]}" -q source --download-only "$source_package=$version"; then
  update_lists
  [ "$(newest_version)" = "$version" ] ||
    die "the archive now has $source_package $(newest_version), not $version: run again"
  apt-get "${apt_options[@]}" -q source --download-only "$source_package=$version"
fi
# apt has already checked every file against the archive's signed index.
dpkg-source --no-check -x ./*.dsc src

in_background cmake -S src -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dest" "${wx_options[@]}"
# Ninja itself rather than "cmake --build", which would not pass a signal on to it.
in_background ninja -C build -j "$jobs"
DESTDIR="$work/stage" cmake --install build >/dev/null
staged=$work/stage$dest
[ -f "$staged/lib/cmake/wxWidgets/wxWidgetsConfig.cmake" ] || die "the install made no wxWidgetsConfig.cmake"
echo "$recipe" >"$staged/$stamp"

# The old result (another recipe) goes only once the new one is complete.
[ ! -e "$dest" ] || mv "$dest" "$work/old"
mv "$staged" "$dest"
echo "$me: built in $((SECONDS - started)) s; the toolkit is in $dest" >&2
echo "$dest" >&3
