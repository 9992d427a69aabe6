#!/usr/bin/env bash
# A whole site from a clone, to try it: a throw-away PostgreSQL 15 (pg_virtualenv) with the
# site's SQL, a door role "door1" and a reader role "office", the device simulator, a station
# whose records go to the site, and the site view on http://127.0.0.1:8080/ (sign in as office,
# password office-demo). Closing the station ends it all and removes the server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${STATION_BUILD_DIR:-$root/build}"
if [ -z "${PG_CLUSTER_CONF_ROOT:-}" ]; then
  bash "$root/scripts/setup.sh" station device_sim meridal-site-view
  command -v pg_virtualenv > /dev/null || {
    echo "needs postgresql-15 and postgresql-common (apt-get install postgresql-15)" >&2
    exit 1
  }
  exec pg_virtualenv -t -v 15 bash "$0" "$@"
fi

work="$(mktemp -d -t meridal-site-demo-XXXXXX)"
children=()
trap 'kill "${children[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

createdb site
psql -q -v ON_ERROR_STOP=1 -v site_name=demo_site -d site -f "$root/packaging/site-server.sql"
psql -q -v ON_ERROR_STOP=1 -d site <<'SQL'
CREATE ROLE door1 LOGIN PASSWORD 'door1-demo' IN ROLE meridal_station;
CREATE ROLE office LOGIN PASSWORD 'office-demo' IN ROLE meridal_reader;
SQL

# The station finds its password as a station PC does, in a password file.
echo "*:*:*:door1:door1-demo" > "$work/pgpass"
chmod 600 "$work/pgpass"
mkdir "$work/station"
cp "$root/station/Logo1.ico" "$root/station/fullF1.jpg" "$work/station/"
echo "conninfo = host=$PGHOST port=$PGPORT dbname=site user=door1" > "$work/station/site.conf"

cat > "$work/view.conf" <<CONF
listen = 127.0.0.1:8080
conninfo = host=$PGHOST port=$PGPORT dbname=site
CONF
env -u PGPASSWORD "$build/src/site_view/meridal-site-view" --config "$work/view.conf" > "$work/view.log" 2>&1 &
children+=($!)

link=()
[ "$(id -u)" -eq 0 ] && link=(--link /dev/ttySIM0)
coproc SIM { exec "$build/device_sim" "${link[@]}" --interval-ms 3000 \
  --temps 35.4,36.6,37.6,38.4 --networks "Office,Guest,Workshop" --wrong-password nope; }
children+=("$SIM_PID")
read -r _ port <&"${SIM[0]}"

echo "site view: http://127.0.0.1:8080/ (role office, password office-demo; its log: $work/view.log)"
echo "device simulator on ${link[1]:-$port}: in the station, Settings → COM, pick it, OK"
cd "$work/station"
env -u PGPASSWORD PGPASSFILE="$work/pgpass" "$build/meridal-station"
