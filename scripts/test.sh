#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the whole suite once more under
# AddressSanitizer and UndefinedBehaviorSanitizer (leaks are checked by the fuzz target).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The site server tests make a throw-away PostgreSQL with pg_virtualenv; only the tests need
# a server, so only this script installs one; the site view's pages are tested in chromium.
STATION_EXTRA_PACKAGES="postgresql-15 postgresql-common chromium chromium-driver python3-selenium" bash "$root/scripts/setup.sh"
(cd "$root/build" && ctest --output-on-failure --timeout 900)

echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
STATION_BUILD_DIR="$root/build-sanitize" \
  STATION_CMAKE_ARGS="-DSTATION_SANITIZE=ON -DSTATION_BENCH=OFF" bash "$root/scripts/setup.sh"
cd "$root/build-sanitize"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --timeout 900 -E '^fuzz\.'
