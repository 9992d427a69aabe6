#!/usr/bin/env bash
# Builds the Debian packages into build/: meridal-station_<version>_amd64.deb and its debug
# symbols, meridal-station-dbgsym_<version>_amd64.ddeb. Installs what is missing, builds the
# programs in build-package/ with Debian's hardening flags, then packs the installed tree with
# CPack. The same sources give the same bytes: every date in the packages is the last commit's.
# STATION_PACKAGE_BUILD_DIR and STATION_PACKAGE_OUT choose other folders (the package test).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
package_build="${STATION_PACKAGE_BUILD_DIR:-$root/build-package}"
out="${STATION_PACKAGE_OUT:-$root/build}"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  # Outside a git clone (an unpacked source tarball), the changelog's date.
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Timestamp)
fi
export SOURCE_DATE_EPOCH
# Paths inside the build folder reach ccache relative to it, so a build in another folder
# finds the compiler's results of this one.
export CCACHE_BASEDIR="$package_build"
STATION_BUILD_DIR="$package_build" STATION_DEBIAN_FLAGS=1 \
  STATION_EXTRA_PACKAGES="dpkg-dev file" \
  STATION_CMAKE_ARGS="${STATION_CMAKE_ARGS:-} -DBUILD_TESTING=OFF -DSTATION_BENCH=OFF" \
  bash "$root/scripts/setup.sh"
cd "$package_build"
rm -f meridal-*.deb meridal-*.ddeb
cpack -G DEB
mkdir -p "$out"
cp meridal-*.deb meridal-*.ddeb "$out/"
ls -l "$out"/meridal-*.deb "$out"/meridal-*.ddeb
