#!/usr/bin/env bash
# Installs what is missing, builds the station alone (not the tests and benchmarks), and starts
# it in its working folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" station
cd "$root/station"
exec "$root/build/meridal-station"
