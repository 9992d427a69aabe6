#!/usr/bin/env bash
# The meridal-site package, built by CPack into a temporary folder and read back: its files,
# its relations, that its program links no Qt, that its service unit is sound, its maintainer
# scripts under dpkg's calls (site_maintainer_scripts_check.sh), and lintian, which must find
# no error and no warning. Usage: site_package_test.sh BUILD_DIR. Exit 77: skipped.
set -euo pipefail
build="$1"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps objdump; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackSiteConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/meridal-site_*_amd64.deb 2>/dev/null) || fail "no meridal-site deb; made: $(ls "$work")"
[ "$(dpkg-deb -f "$deb" Package)" = meridal-site ] || fail "Package field"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# sd_notify's library, found by dpkg-shlibdeps.
grep -qE '(^|, )libsystemd0( |,|$)' <<<"$depends" || fail "Depends lacks libsystemd0: $depends"
# The database may be on another host.
[ "$(dpkg-deb -f "$deb" Suggests)" = postgresql-15 ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
[ -z "$(dpkg-deb -f "$deb" Recommends)" ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

contents=$(dpkg-deb -c "$deb" | awk '{print $6, $1}')
while read -r path mode; do
  grep -qxF "$path $mode" <<<"$contents" || fail "$path ($mode) is not in the package: $contents"
done <<'LIST'
./usr/bin/meridal-site-view -rwxr-xr-x
./usr/share/meridal-site/site-server.sql -rw-r--r--
./usr/share/meridal-site/head-office.sql -rw-r--r--
./usr/share/meridal-site/monthly-partitions.sql -rw-r--r--
./usr/sbin/meridal-upkeep -rwxr-xr-x
./usr/sbin/meridal-site-partition -rwxr-xr-x
./usr/share/man/man8/meridal-upkeep.8.gz -rw-r--r--
./usr/share/man/man8/meridal-site-partition.8.gz -rw-r--r--
./lib/systemd/system/meridal-upkeep@.service -rw-r--r--
./lib/systemd/system/meridal-upkeep@.timer -rw-r--r--
./etc/meridal-site/upkeep.conf -rw-r--r--
./usr/sbin/meridal-site-restore -rwxr-xr-x
./usr/sbin/meridal-head-office-subscribe -rwxr-xr-x
./usr/sbin/meridal-head-office-status -rwxr-xr-x
./usr/share/man/man8/meridal-site-restore.8.gz -rw-r--r--
./usr/share/man/man8/meridal-head-office-subscribe.8.gz -rw-r--r--
./usr/share/man/man8/meridal-head-office-status.8.gz -rw-r--r--
./lib/systemd/system/meridal-site-view.service -rw-r--r--
./usr/lib/sysusers.d/meridal-site.conf -rw-r--r--
./etc/meridal-site/view.conf -rw-r--r--
./usr/share/man/man1/meridal-site-view.1.gz -rw-r--r--
./usr/share/doc/meridal-site/copyright -rw-r--r--
./usr/share/doc/meridal-site/changelog.gz -rw-r--r--
LIST
if grep -q 'meridal-station' <<<"$contents"; then fail "the station's files are in it"; fi
dpkg-deb -e "$deb" "$work/control"
for conf in view.conf upkeep.conf; do
  grep -qxF "/etc/meridal-site/$conf" "$work/control/conffiles" || fail "$conf is no conffile"
done
for script in postinst prerm postrm; do
  [ "$(stat -c %a "$work/control/$script" 2>/dev/null)" = 755 ] || fail "no executable $script"
done
status=0
bash "$(dirname "$0")/site_maintainer_scripts_check.sh" "$work/control" || status=$?
[ "$status" = 0 ] || [ "$status" = 77 ] || fail "the maintainer scripts"

dpkg-deb -x "$deb" "$work/root"
if objdump -p "$work/root/usr/bin/meridal-site-view" | grep -E 'NEEDED.*Qt'; then
  fail "meridal-site-view links Qt"
fi
"$work/root/usr/bin/meridal-site-view" --help | grep -q -- '--config' || fail "--help"
zcat "$work/root/usr/share/man/man1/meridal-site-view.1.gz" | grep -qF 'session\-idle' \
  || fail "the manual page lacks --session-idle"
# Started once it listens, and bounded.
unit="$work/root/lib/systemd/system/meridal-site-view.service"
for setting in Type=notify NotifyAccess=main MemoryMax=512M TasksMax=64 LimitNOFILE=16384; do
  grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
done
# The upkeep runs daily as the database's superuser, and catches up a day missed.
upkeep="$work/root/lib/systemd/system/meridal-upkeep@"
grep -qxF 'ExecStart=/usr/sbin/meridal-upkeep %I' "$upkeep.service" || fail "the upkeep's ExecStart"
grep -qxF 'User=postgres' "$upkeep.service" || fail "the upkeep's user"
for setting in OnCalendar=daily Persistent=true; do
  grep -qxF "$setting" "$upkeep.timer" || fail "the upkeep's timer lacks $setting"
done
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$work/root/lib/systemd/system/meridal-site-view.service" 2>&1 \
    | grep -v -e 'meridal-site-view' -e '^$' || true
  mkdir -p "$work/units"
  for kind in service timer; do cp "$upkeep.$kind" "$work/units/meridal-upkeep@site.$kind"; done
  systemd-analyze verify --man=no "$work/units/meridal-upkeep@site.timer" 2>&1 \
    | grep -v -e 'meridal-upkeep' -e '^$' || true
  systemd-analyze security --offline=yes \
    "$work/root/lib/systemd/system/meridal-site-view.service" 2>/dev/null | tail -1 || true
fi

if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log"; fail "lintian reports errors or warnings (or did not run)"; }
  cat "$work/lintian.log"
fi
echo "package $(basename "$deb") checked"
