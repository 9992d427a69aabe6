#!/usr/bin/env bash
# Screenshots of the site view for the docs, from Debian's chromium: the Today page (desk,
# phone and wall screen), a day (desk, phone and printed), a door's day, over a made-up site
# of six doors, written to docs/site_view_*.png. Needs the view built, postgresql-15,
# chromium, chromium-driver and python3-selenium.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${STATION_BUILD_DIR:-$root/build}"
if [ -z "${PG_CLUSTER_CONF_ROOT:-}" ]; then
  exec pg_virtualenv -t -v 15 bash "$0" "$@"
fi
exec /usr/bin/python3 "$root/scripts/site_view_screenshots.py" "$build/src/site_view/meridal-site-view" \
  "$root/packaging/site-server.sql" "$root/docs"
