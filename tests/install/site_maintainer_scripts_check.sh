#!/usr/bin/env bash
# The meridal-site package's maintainer scripts, run as dpkg runs them for an install, an
# upgrade, a removal and a purge, with and without systemd running and without
# init-system-helpers. Every command they may call is a stand-in that logs its arguments, and
# PATH holds nothing else, so a call of anything more fails the run. Each run has a /run of its
# own (a private mount namespace), with or without /run/systemd/system.
# Usage: site_maintainer_scripts_check.sh CONTROL_DIR (the package's DEBIAN folder). Exit 77:
# skipped, when no private mount namespace can be made.
set -euo pipefail
control="$1"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
namespace=(unshare --mount)
[ "$(id -u)" = 0 ] || namespace=(unshare --map-root-user --mount)
"${namespace[@]}" sh -c 'mount -t tmpfs none /run' 2>/dev/null \
  || skip "no private mount namespace here (${namespace[*]})"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# deb-systemd-helper answers debian-installed and was-enabled as the case says.
cat >"$work/stand-in" <<'SHIM'
#!/bin/sh
name=${0##*/}
echo "$name $*" >>"$STAND_IN_LOG"
if [ "$name" = deb-systemd-helper ]; then
  case "$1 $2" in
    "debian-installed "*) [ "$KNOWN_TO_HELPER" = yes ];;
    "--quiet was-enabled") [ "$WAS_ENABLED" = yes ];;
  esac
fi
SHIM
chmod 755 "$work/stand-in"
mkdir "$work/with-helpers" "$work/without-helpers"
for name in systemd-sysusers chgrp chmod systemctl; do
  ln -s ../stand-in "$work/with-helpers/$name"
  ln -s ../stand-in "$work/without-helpers/$name"
done
for name in deb-systemd-helper deb-systemd-invoke; do
  ln -s ../stand-in "$work/with-helpers/$name"
done

# run SYSTEMD HELPERS KNOWN ENABLED SCRIPT ARGUMENT...: the calls the script makes, one a line.
# SYSTEMD: running or none; HELPERS: with or without init-system-helpers; KNOWN: whether the
# helper knows the unit from an earlier install; ENABLED: whether it was enabled.
run() {
  local systemd="$1" helpers="$2" known="$3" enabled="$4" script="$5"
  shift 5
  : >"$work/log"
  "${namespace[@]}" /usr/bin/env -i PATH="$work/$helpers-helpers" STAND_IN_LOG="$work/log" \
      KNOWN_TO_HELPER="$known" WAS_ENABLED="$enabled" SYSTEMD="$systemd" \
      /bin/sh -c '/bin/mount -t tmpfs none /run || exit 99
                  if [ "$SYSTEMD" = running ]; then /bin/mkdir -p /run/systemd/system || exit 99; fi
                  exec /bin/sh "$@"' sh "$control/$script" "$@" \
    || fail "$script $* (systemd $systemd, $helpers helpers) exited with $?: $(cat "$work/log")"
  cat "$work/log"
}

unit=meridal-site-view.service
first_setup="systemd-sysusers meridal-site.conf
chgrp meridal-site-view /etc/meridal-site/view.conf
chmod 0640 /etc/meridal-site/view.conf"
# Each case: a name, the run's arguments, then the calls expected in order.
check() {
  local name="$1" expected="$2"
  shift 2
  local calls
  calls=$(run "$@")
  [ "$calls" = "$expected" ] || fail "$name: the calls were
$calls
instead of
$expected"
  echo "ok: $name"
}

check "dpkg -i, first install: set up, not enabled, not started" "$first_setup
deb-systemd-helper debian-installed $unit
deb-systemd-helper update-state $unit
systemctl --system daemon-reload" \
  running with no yes postinst configure

check "dpkg -i, upgrade of an enabled view: enabled again, restarted if it runs" "$first_setup
deb-systemd-helper debian-installed $unit
deb-systemd-helper unmask $unit
deb-systemd-helper --quiet was-enabled $unit
deb-systemd-helper enable $unit
deb-systemd-helper update-state $unit
systemctl --system daemon-reload
deb-systemd-invoke try-restart $unit" \
  running with yes yes postinst configure 1.0.0

check "dpkg -i, upgrade of a view never enabled: not enabled" "$first_setup
deb-systemd-helper debian-installed $unit
deb-systemd-helper unmask $unit
deb-systemd-helper --quiet was-enabled $unit
deb-systemd-helper update-state $unit
systemctl --system daemon-reload
deb-systemd-invoke try-restart $unit" \
  running with yes no postinst configure 1.0.0

check "dpkg -i, upgrade: the old view keeps running until it is restarted" "" \
  running with yes yes prerm upgrade 1.1.0

check "dpkg -r: stopped" "deb-systemd-invoke stop $unit" \
  running with yes yes prerm remove

check "dpkg -r: systemd forgets the unit, which stays masked" "systemctl --system daemon-reload
deb-systemd-helper mask $unit" \
  running with yes yes postrm remove

check "dpkg -P: the unit's links and state go" "deb-systemd-helper purge $unit
deb-systemd-helper unmask $unit" \
  running with yes yes postrm purge

check "dpkg -i in a container without systemd: the state only" "$first_setup
deb-systemd-helper debian-installed $unit
deb-systemd-helper unmask $unit
deb-systemd-helper --quiet was-enabled $unit
deb-systemd-helper enable $unit
deb-systemd-helper update-state $unit" \
  none with yes yes postinst configure 1.0.0

check "dpkg -r in a container without systemd: nothing to stop" "" \
  none with yes yes prerm remove

check "dpkg -P in a container without systemd: the state goes" "deb-systemd-helper purge $unit
deb-systemd-helper unmask $unit" \
  none with yes yes postrm purge

check "dpkg -i without init-system-helpers" "$first_setup" \
  none without no no postinst configure

check "dpkg -P without init-system-helpers" "" \
  none without no no postrm purge
echo "maintainer scripts checked"
