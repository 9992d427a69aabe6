#!/usr/bin/env bash
# Installs what building and running the station needs (Debian 12; through sudo when not root)
# and builds the station into build/. A second run installs nothing and rebuilds only what
# changed. The tests' own packages come from scripts/test.sh, the package's from
# scripts/package.sh.
# Usage: setup.sh [TARGET...]: builds only these targets (default: everything).
# STATION_DEBIAN_FLAGS=1 configures a new build folder with Debian's hardening flags, as
# dpkg-buildflags gives them, and the two it leaves out (the package's build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libgl1-mesa-dev
  libsqlite3-dev libpq-dev libssl-dev libxlsxwriter-dev zlib1g-dev libspdlog-dev fonts-liberation
  fonts-noto-core fonts-noto-cjk  # names in other scripts (the package recommends them)
  libboost-dev libsystemd-dev
)
# A caller may need more (the test script: the test tools and a database server).
read -r -a extra_packages <<< "${STATION_EXTRA_PACKAGES:-}"
packages+=("${extra_packages[@]}")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup.sh: installing the missing packages needs root, and sudo is not available." >&2
      echo "Run this script as root, or have an administrator run:" >&2
      echo "  apt-get install ${missing[*]}" >&2
      exit 1
    fi
    echo "== not root: installing through sudo"
    as_root=(sudo)
  fi
  if ! { "${as_root[@]}" apt-get update &&
         "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
           apt-get install -y --no-install-recommends "${missing[@]}"; }; then
    echo "setup.sh: installing the missing packages failed${as_root:+ (through sudo)}." >&2
    echo "Run this script as root, or have an administrator run:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

build="${STATION_BUILD_DIR:-$root/build}"
cmake_args=(${STATION_CMAKE_ARGS:-})
# Compiles again only what changed since any build of these sources, in any build folder of
# the same depth (paths below the sources reach ccache relative to the build folder).
if command -v ccache >/dev/null && [[ " ${cmake_args[*]} " != *COMPILER_LAUNCHER* ]]; then
  cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
if [ ! -f "$build/build.ninja" ]; then
  if [ -n "${STATION_DEBIAN_FLAGS:-}" ]; then
    # Read by CMake when it first configures the folder; CMake takes no CPPFLAGS of its own.
    # hardening=+all of Debian 12 leaves out stack clash protection and control-flow
    # protection. The paths of the sources (dpkg-buildflags maps them to ".") and of the build
    # folder are mapped away so that any folder builds the same: the build folder becomes
    # "build", a file made in it (the site view's assets) a path relative to it, as ccache
    # writes it, so that builds with and without the compiler cache give the same bytes. The
    # last map that matches wins.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CXXFLAGS="$(cd "$root" && dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    CXXFLAGS+=" -fstack-clash-protection -fcf-protection"
    CXXFLAGS+=" -ffile-prefix-map=$build=build -ffile-prefix-map=$build/="
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
    export CXXFLAGS LDFLAGS
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}"
elif [ ${#missing[@]} -gt 0 ] || [ -n "${STATION_CMAKE_ARGS:-}" ] ||
     { command -v ccache >/dev/null && ! grep -q '^CMAKE_CXX_COMPILER_LAUNCHER:.*=.' "$build/CMakeCache.txt"; }; then
  # What was just installed (GoogleTest, ccache) or asked for takes effect in this folder too.
  cmake "$build" "${cmake_args[@]}"
fi
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build "$build" "${targets[@]}"
