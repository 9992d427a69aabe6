#!/usr/bin/env bash
# Starts the device simulator and the station together. In the station: Settings → COM, pick
# /dev/ttySIM0 (linked when run as root), OK. Closing the station ends both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" station device_sim
link=()
[ "$(id -u)" -eq 0 ] && link=(--link /dev/ttySIM0)
coproc SIM { exec "$root/build/device_sim" "${link[@]}" --interval-ms 3000 \
  --temps 35.4,36.6,37.6,38.4 --networks "Office,Guest,Workshop" --wrong-password nope; }
read -r _ port <&"${SIM[0]}"
trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
echo "device simulator on ${link[1]:-$port} (${port})"
cd "$root/station"
"$root/build/meridal-station"
