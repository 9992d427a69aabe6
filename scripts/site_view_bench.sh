#!/usr/bin/env bash
# The site view's bench against a throw-away PostgreSQL 15 (pg_virtualenv; needs postgresql-15
# and the benches built): a site of DOORS doors and RECORDS records over a year, STREAMS open
# Today pages. Prints the Today page's time beside psql's, the insert-to-stream time and the
# view's memory.
#
#   bash scripts/site_view_bench.sh [DOORS] [RECORDS] [STREAMS]   (100 1000000 200)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${STATION_BUILD_DIR:-$root/build}"
if [ -z "${PG_CLUSTER_CONF_ROOT:-}" ]; then
  exec pg_virtualenv -t -v 15 -o max_connections=300 bash "$0" "$@"
fi
doors="${1:-100}"
psql -X -q -c "CREATE DATABASE site"
psql -X -q -v ON_ERROR_STOP=1 -d site -f "$root/packaging/site-server.sql"
for i in $(seq 1 "$doors"); do
  role=$(printf 'door%03d' "$i")
  echo "CREATE ROLE $role LOGIN PASSWORD '$role-pw' IN ROLE meridal_station;"
done | psql -X -q -v ON_ERROR_STOP=1 -d site
"$build/bench/site_view_bench" "$doors" "${2:-1000000}" "${3:-200}"
