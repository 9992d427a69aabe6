#!/usr/bin/env bash
# Builds the Debian package build/meridal-station_<version>_amd64.deb: installs what is missing,
# builds the programs in build-package/ with Debian's hardening flags, then packs the installed
# tree with CPack.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
package_build="$root/build-package"
STATION_BUILD_DIR="$package_build" STATION_DEBIAN_FLAGS=1 \
  STATION_CMAKE_ARGS="${STATION_CMAKE_ARGS:-} -DBUILD_TESTING=OFF -DSTATION_BENCH=OFF" \
  bash "$root/scripts/setup.sh"
cd "$package_build"
cpack -G DEB
mkdir -p "$root/build"
cp meridal-station_*.deb "$root/build/"
ls -l "$root"/build/meridal-station_*.deb
