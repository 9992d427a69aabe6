#!/usr/bin/env bash
# Screenshots of the site view for the docs, from Debian's chromium, over a made-up site:
# the Today page (desk, phone and wall screen), a day (desk, phone and printed), a door's day
# (site_view_screenshots.py); and HIGH readings to act on at 1366x768 and 390x844, the Today
# page's alert and the HIGH page (site_view_high_screenshots.py); written to
# docs/site_view_*.png. Needs the view built, postgresql-15, chromium, chromium-driver and
# python3-selenium.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${STATION_BUILD_DIR:-$root/build}"
# Each set over a site of its own, in a throw-away PostgreSQL of its own.
for pictures in site_view_screenshots.py site_view_high_screenshots.py; do
  pg_virtualenv -t -v 15 /usr/bin/python3 "$root/scripts/$pictures" \
    "$build/src/site_view/meridal-site-view" "$root/packaging/site-server.sql" "$root/docs"
done
