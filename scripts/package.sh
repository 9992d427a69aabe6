#!/usr/bin/env bash
# Builds the Debian packages build/meridal-station_<version>_amd64.deb and, for the site
# server's host, build/meridal-site_<version>_amd64.deb: installs what is missing,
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
# The site server's host: the second package, from the same build.
cpack --config CPackSiteConfig.cmake
mkdir -p "$root/build"
cp meridal-station_*.deb meridal-site_*.deb "$root/build/"
ls -l "$root"/build/meridal-station_*.deb "$root"/build/meridal-site_*.deb
