#!/usr/bin/env bash
# Head office's replication benchmark (bench/head_office_bench.cpp) on clusters it makes on
# this machine, under a throw-away pg_virtualenv whose cluster tells who runs them (needs
# postgresql-15, openssl and the benches built with the tests):
#
#   bash scripts/head_office_bench.sh [ROWS] [SITES] [DOORS] [SECONDS]   (1000000 10 100 30)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${STATION_BUILD_DIR:-$root/build}"
if [ -z "${PG_CLUSTER_CONF_ROOT:-}" ]; then
  exec pg_virtualenv -t -v 15 bash "$0" "$@"
fi
echo "== head office ($(uptime | sed 's/^.*load average/load average/'))"
"$build/bench/head_office_bench" "$@"
