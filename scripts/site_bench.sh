#!/usr/bin/env bash
# The site server's benchmarks against a throw-away PostgreSQL 15 (pg_virtualenv; needs
# postgresql-15 and the benches built): catch-up against psql's \copy, a station's restart
# with its records at the site (reconciliation), many stations through a server restart, the
# steady state of many stations, and the station's reading latency and idle CPU with and
# without a site.
#
#   bash scripts/site_bench.sh [RECORDS] [STATIONS] [SECONDS] [RECORDS_EACH]
#                                                               (1000000 100 60 100000)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${STATION_BUILD_DIR:-$root/build}"
if [ -z "${PG_CLUSTER_CONF_ROOT:-}" ]; then
  exec pg_virtualenv -t -v 15 -o max_connections=300 bash "$0" "$@"
fi
records="${1:-1000000}"
stations="${2:-100}"
seconds="${3:-60}"
records_each="${4:-100000}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Every role's password in a pgpass file, the administrator's too, as a station PC has it.
export PGPASSFILE="$work/pgpass"
echo "*:*:*:$PGUSER:$PGPASSWORD" > "$PGPASSFILE"
chmod 600 "$PGPASSFILE"
unset PGPASSWORD
psql -X -q -c "CREATE DATABASE site"
psql -X -q -v ON_ERROR_STOP=1 -v site_name=bench_site -d site -f "$root/packaging/site-server.sql"
for i in $(seq 1 "$stations"); do
  role=$(printf 'door%03d' "$i")
  echo "CREATE ROLE $role LOGIN PASSWORD '$role-pw' IN ROLE meridal_station;"
  echo "*:*:*:$role:$role-pw" >> "$PGPASSFILE"
done | psql -X -q -v ON_ERROR_STOP=1 -d site
site="host=$PGHOST port=$PGPORT dbname=site"

# Each bench's station files are new ones: every login is freed for them first.
free_logins() { psql -X -q -d site -c "TRUNCATE site_stations"; }
# The figures swing with the machine's other work: each heading says its load.
section() { echo "== $1 ($(uptime | sed 's/^.*load average/load average/'))"; }

section "catch-up"
"$build/bench/site_catchup_bench" "$site user=door001" "$records"
section "reconciliation"
"$build/bench/site_reconcile_bench" "$site user=door001" "$records"
section "server restart under many stations"
"$build/bench/site_reconnect_bench" "$site" "$stations" "$records_each"
section "steady state"
free_logins
"$build/bench/site_steady_bench" "$site" "$stations" "$seconds"
section "the station without and with a site"
for with in "" "$site user=door001"; do
  free_logins
  STATION_BENCH_SITE="$with" "$build/bench/reading_latency_bench" 300
  free_logins
  STATION_BENCH_SITE="$with" "$build/bench/reader_throughput_bench" 100000
done
