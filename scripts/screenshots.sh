#!/usr/bin/env bash
# Pictures of the running station for the README and docs/: under Xvfb at 1366x768, against
# the device simulator, saved as PNG files into docs/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
STATION_EXTRA_PACKAGES="xvfb xauth" bash "$root/scripts/setup.sh" station_screenshots device_sim
work="$(mktemp -d)"
trap 'rm -rf "$work"; kill "$SIM_PID" 2>/dev/null || true' EXIT
cp "$root/station/Logo1.ico" "$root/station/fullF1.jpg" "$work/"
coproc SIM { exec "$root/build/device_sim" --interval-ms 250 \
  --temps 35.4,36.6,37.6,38.4 --networks "Office,Guest,Workshop"; }
read -r _ port <&"${SIM[0]}"
cd "$work"
xvfb-run -a -s "-screen 0 1366x768x24" "$root/build/station_screenshots" "$port" "$root/docs"
