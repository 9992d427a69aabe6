#!/usr/bin/env bash
# Builds the Debian packages into build/: meridal-station_<version>_amd64.deb and its debug
# symbols, meridal-station-dbgsym_<version>_amd64.ddeb, and for the site server's host
# meridal-site_<version>_amd64.deb and meridal-site-dbgsym_<version>_amd64.ddeb. Installs what
# is missing, builds the programs in build-package/ with Debian's hardening flags, then packs
# the installed tree with CPack. The same sources give the same bytes, with the compiler cache
# or without (CCACHE_DISABLE=1): every date in the packages is the last commit's.
# STATION_PACKAGE_BUILD_DIR and STATION_PACKAGE_OUT choose other folders (the package test).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
package_build="${STATION_PACKAGE_BUILD_DIR:-$root/build-package}"
out="${STATION_PACKAGE_OUT:-$root/build}"
# Paths inside the build folder reach ccache relative to it, so a build in another folder
# finds the compiler's results of this one.
export CCACHE_BASEDIR="$package_build"
STATION_BUILD_DIR="$package_build" STATION_DEBIAN_FLAGS=1 \
  STATION_EXTRA_PACKAGES="dpkg-dev file" \
  STATION_CMAKE_ARGS="${STATION_CMAKE_ARGS:-} -DBUILD_TESTING=OFF -DSTATION_BENCH=OFF" \
  bash "$root/scripts/setup.sh"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  # Outside a git clone (an unpacked source tarball), the changelog's date.
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Timestamp)
fi
export SOURCE_DATE_EPOCH
cd "$package_build"
rm -f meridal-*.deb meridal-*.ddeb
cpack -G DEB
# The site server's host: the second package, from the same build.
cpack --config CPackSiteConfig.cmake
# CPack 3.25 writes a -dbgsym package's md5sums with this folder's absolute paths, where dpkg
# wants paths from the root, makes the symbol files executable and leaves their sections
# uncompressed. Repacked as Debian's own builds make them: the sections compressed, as dh_strip
# does, its documentation folder a link to its package's, which holds the copyright and
# changelog, and the same source named. dpkg-deb takes its dates from SOURCE_DATE_EPOCH.
for debug_package in meridal-*.ddeb; do
  rm -rf repack
  dpkg-deb -R "$debug_package" repack
  name=$(dpkg-deb -f "$debug_package" Package)
  find repack/usr/lib/debug -type f -name '*.debug' \
    -exec objcopy --compress-debug-sections=zlib {} \;
  find repack/usr -type f -exec chmod 644 {} +
  mkdir -p repack/usr/share/doc
  ln -s "${name%-dbgsym}" "repack/usr/share/doc/$name"
  sed -i "/^Package:/a Source: ${name%-dbgsym}" repack/DEBIAN/control
  # What the compressed files take, counted as dpkg-gencontrol counts: each file in KiB
  # rounded up, each folder and link 1.
  installed_size=$(find repack/usr -printf '%y %s\n' \
    | awk '{ total += $1 == "f" ? int(($2 + 1023) / 1024) : 1 } END { print total }')
  sed -i "s/^Installed-Size:.*/Installed-Size: $installed_size/" repack/DEBIAN/control
  (cd repack && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -Zgzip --build repack "$debug_package" >/dev/null
done
rm -rf repack
mkdir -p "$out"
cp meridal-*.deb meridal-*.ddeb "$out/"
ls -l "$out"/meridal-*.deb "$out"/meridal-*.ddeb
