#!/usr/bin/env bash
# Builds the Debian package build/meridal-station_<version>_amd64.deb: installs what is missing,
# builds, then packs the installed tree with CPack.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="${STATION_BUILD_DIR:-$root/build}"
cd "$build"
cpack -G DEB
ls -l "$build"/meridal-station_*.deb
