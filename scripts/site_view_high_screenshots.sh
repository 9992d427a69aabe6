#!/usr/bin/env bash
# Screenshots of HIGH readings to act on, from Debian's chromium at 1366x768 and 390x844: the
# Today page's alert and the HIGH page, written to docs/site_view_high_alert.png,
# docs/site_view_high.png and their _phone versions. Needs the view built, postgresql-15,
# chromium, chromium-driver and python3-selenium.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${STATION_BUILD_DIR:-$root/build}"
if [ -z "${PG_CLUSTER_CONF_ROOT:-}" ]; then
  exec pg_virtualenv -t -v 15 bash "$0" "$@"
fi
exec /usr/bin/python3 "$root/scripts/site_view_high_screenshots.py" "$build/src/site_view/meridal-site-view" \
  "$root/packaging/site-server.sql" "$root/docs"
