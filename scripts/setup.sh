#!/usr/bin/env bash
# Installs what is missing (Debian 12; through sudo when not root) and builds the station into
# build/. A second run installs nothing and rebuilds only what changed.
# Usage: setup.sh [TARGET...]: builds only these targets (default: everything).
# STATION_DEBIAN_FLAGS=1 configures a new build folder with Debian's hardening flags, as
# dpkg-buildflags gives them (the package's build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libgl1-mesa-dev
  libsqlite3-dev sqlite3 libpq-dev libxlsxwriter-dev libspdlog-dev fonts-liberation
  libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils imagemagick unzip
  dpkg-dev file lintian help2man python3
  clang libclang-rt-14-dev
)
# A caller may need more (the test script: a database server for the site tests).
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
if [ ! -f "$build/build.ninja" ]; then
  if [ -n "${STATION_DEBIAN_FLAGS:-}" ]; then
    # Read by CMake when it first configures the folder; CMake takes no CPPFLAGS of its own.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CXXFLAGS="$(cd "$root" && dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
    export CXXFLAGS LDFLAGS
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${STATION_CMAKE_ARGS:-}
fi
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build "$build" "${targets[@]}"
