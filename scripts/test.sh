#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the whole suite once more under
# AddressSanitizer and UndefinedBehaviorSanitizer (leaks are checked by the fuzz target).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Only the tests need these (the site view's pages are tested in chromium); scripts/setup.sh alone installs what the station needs.
test_packages=(
  libgtest-dev libgmock-dev python3 sqlite3 unzip   # the tests themselves
  xvfb xauth x11-utils                              # the installed station on a screen
  dpkg-dev file lintian devscripts appstream desktop-file-utils man-db  # the package
  clang libclang-rt-14-dev                          # the fuzz target
  clang-format                                      # the code's layout (layout.format)
  postgresql-15 postgresql-common pgbouncer         # a throw-away site server (pg_virtualenv), pooled
  openssl                                           # head office's test clusters' TLS certificates
  chromium chromium-driver python3-selenium          # the site view's pages in a browser
  python3-openpyxl                                  # the site view's range downloads read back
  ccache                                            # the second build compiles only changes
)
STATION_EXTRA_PACKAGES="${test_packages[*]}" \
  STATION_CMAKE_ARGS="${STATION_CMAKE_ARGS:-} -DBUILD_TESTING=ON" bash "$root/scripts/setup.sh"
(cd "$root/build" && ctest --output-on-failure --no-tests=error --timeout 900)

echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
STATION_BUILD_DIR="$root/build-sanitize" \
  STATION_CMAKE_ARGS="-DSTATION_SANITIZE=ON -DSTATION_BENCH=OFF -DBUILD_TESTING=ON" \
  bash "$root/scripts/setup.sh"
cd "$root/build-sanitize"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --no-tests=error --timeout 900 -E '^fuzz\.'
