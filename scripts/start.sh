#!/usr/bin/env bash
# Installs what is missing, builds, and starts the station in its working folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
cd "$root/station"
exec "$root/build/station"
