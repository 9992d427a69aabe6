#!/usr/bin/env bash
# The move of a site's site_records into monthly partitions (meridal-site-partition), and a
# day's upkeep, timed on a throw-away pg_virtualenv cluster (needs postgresql-15):
#
#   bash scripts/partition_bench.sh [ROWS] [DOORS]   (7500000 100)
#
# The site is set up as one upgraded from before partitioning: its step 9 is marked done
# beforehand, so its table stays plain. Rows spread over the last 24 months (a reading's
# door, day, time and temperature repeat every 3,153,600 rows: numbered apart).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rows=${1:-7500000}
doors=${2:-100}
if [ -z "${PG_CLUSTER_CONF_ROOT:-}" ]; then
  exec pg_virtualenv -t -v 15 bash "$0" "$@"
fi
echo "== partitioning $rows rows of $doors doors ($(uptime | sed 's/^.*load average/load average/'))"
createdb site
psql -X -q -d site -c "CREATE TABLE site_schema (version integer PRIMARY KEY,
  applied_at timestamptz NOT NULL DEFAULT now()); INSERT INTO site_schema VALUES (9)"
psql -X -q -v ON_ERROR_STOP=1 -v site_name=bench -d site -f "$root/packaging/site-server.sql" \
  2>&1 | grep -v -e wal_level -e 'HINT:' || true
psql -X -q -v ON_ERROR_STOP=1 -d site -c "INSERT INTO site_records (station, local_rowid,
    occurrence, employee_id, name, contact, temp, status, \"time\", \"date\")
  SELECT 'door' || (i % $doors), i / $doors, i / 3153600, 'E-' || (i % 5000), 'Name ' || (i % 7000),
         '555-' || (i % 9000), '36.' || (i % 10) || '°C', 'NORMAL',
         to_char(time '06:00' + (i % 43200) * interval '1 second', 'HH24:MI:SS'),
         to_char(current_date - (i % 730), 'DD-MM-YYYY')
    FROM generate_series(1, $rows) i"
psql -X -q -d site -c "VACUUM ANALYZE site_records"
start=$(date +%s%N)
PGDATABASE=site bash "$root/packaging/site/meridal-site-partition" site
end=$(date +%s%N)
echo "meridal-site-partition: $(( (end - start) / 1000000 )) ms"
conf=$(mktemp)
echo "retention_months = 12" >"$conf"
start=$(date +%s%N)
MERIDAL_UPKEEP_CONF=$conf bash "$root/packaging/site/meridal-upkeep" site | tail -n 3
end=$(date +%s%N)
echo "meridal-upkeep, retention_months = 12: $(( (end - start) / 1000000 )) ms"
psql -X -At -d site -c "SELECT 'left: ' || count(*) || ' rows in ' ||
  (SELECT count(*) FROM pg_inherits WHERE inhparent = 'site_records'::regclass) ||
  ' partitions' FROM site_records"
rm -f "$conf"
