#!/usr/bin/env bash
# The site view's bench against a throw-away PostgreSQL 15 (pg_virtualenv; needs postgresql-15
# and the benches built): a site of DOORS doors and RECORDS records over a year. Prints the
# Today page's time beside psql's; sign-in, memory and threads while SLOW slow clients trickle
# headers and half the STREAMS stay open; the insert-to-stream time on all STREAMS.
#
#   bash scripts/site_view_bench.sh [DOORS] [RECORDS] [STREAMS] [SLOW]   (100 1000000 2000 1000)
#   bash scripts/site_view_bench.sh 100 10000000                         (a bigger site)
#   bash scripts/site_view_bench.sh search [DOORS] [RECORDS]              (search and downloads)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${STATION_BUILD_DIR:-$root/build}"
if [ -z "${PG_CLUSTER_CONF_ROOT:-}" ]; then
  exec pg_virtualenv -t -v 15 -o max_connections=300 bash "$0" "$@"
fi
mode=()
if [ "${1:-}" = search ]; then
  mode=(search)
  shift
fi
doors="${1:-100}"
# The view holds a descriptor for each client; the bench raises its own.
ulimit -n "$(ulimit -Hn)"
psql -X -q -c "CREATE DATABASE site"
psql -X -q -v ON_ERROR_STOP=1 -v site_name=bench_site -d site -f "$root/packaging/site-server.sql"
for i in $(seq 1 "$doors"); do
  role=$(printf 'door%03d' "$i")
  echo "CREATE ROLE $role LOGIN PASSWORD '$role-pw' IN ROLE meridal_station;"
done | psql -X -q -v ON_ERROR_STOP=1 -d site
if [ "${#mode[@]}" -gt 0 ]; then
  exec "$build/bench/site_view_bench" search "$doors" "${2:-1000000}" "$root/packaging/site-server.sql" \
    "$build/meridal-export"
fi
"$build/bench/site_view_bench" "$doors" "${2:-1000000}" "${3:-2000}" "${4:-1000}"
