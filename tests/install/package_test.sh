#!/usr/bin/env bash
# The Debian package, built by CPack into a temporary folder and read back with dpkg-deb: its
# name, its files, and a Depends line that covers every library its programs link and every
# part Qt and fontconfig load at run time (the xcb platform plugin, the JPEG and ICO image
# plugins, the font behind "Arial"); then lintian, which must find no error and no warning.
# Usage: package_test.sh BUILD_DIR. Exit 77: skipped, with the reason printed.
set -euo pipefail
build="$1"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps objdump fc-match; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$work/meridal-station_${version}_amd64.deb"
[ -f "$deb" ] || fail "no meridal-station_${version}_amd64.deb; made: $(ls "$work")"

[ "$(dpkg-deb -f "$deb" Package)" = meridal-station ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version field"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "Architecture field"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "size: $(stat -c %s "$deb") bytes"

# path, then the mode it must have (dpkg-deb -c's first column)
contents=$(dpkg-deb -c "$deb" | awk '{print $6, $1}')
while read -r path mode; do
  grep -qxF "$path $mode" <<<"$contents" || fail "$path ($mode) is not in the package: $contents"
done <<'LIST'
./usr/bin/meridal-station -rwxr-xr-x
./usr/bin/meridal-export -rwxr-xr-x
./usr/bin/meridal-device-sim lrwxrwxrwx
./usr/lib/meridal-station/station -rwxr-xr-x
./usr/lib/meridal-station/device_sim -rwxr-xr-x
./usr/share/meridal-station/Logo1.ico -rw-r--r--
./usr/share/meridal-station/fullF1.jpg -rw-r--r--
./usr/share/applications/meridal-station.desktop -rw-r--r--
./usr/share/icons/hicolor/256x256/apps/meridal-station.png -rw-r--r--
./usr/share/meridal-station/autostart/meridal-station.desktop -rw-r--r--
./usr/share/man/man1/meridal-station.1.gz -rw-r--r--
./usr/share/man/man1/meridal-export.1.gz -rw-r--r--
./usr/share/man/man1/meridal-device-sim.1.gz -rw-r--r--
./usr/share/doc/meridal-station/copyright -rw-r--r--
./usr/share/doc/meridal-station/changelog.gz -rw-r--r--
LIST
if grep -v -e '^./usr/' -e '^./ ' <<<"$contents"; then fail "files outside /usr"; fi

# The package names that satisfy Depends, alternatives included, without versions.
satisfying=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/ //g; s/:.*//' | sort -u)
requires() {  # $1: package that must be depended on, or a name it provides; $2: why
  local name
  for name in "$1" $(dpkg-query -W -f='${Provides}' "$1" 2>/dev/null | tr ',' '\n' \
                       | sed 's/(.*)//; s/ //g'); do
    grep -qxF "$name" <<<"$satisfying" && return
  done
  fail "Depends lacks $1 ($2): $depends"
}
owner() {  # the package that ships the file (or glob) $1, merged /usr or not
  local found
  for candidate in "$1" "/usr${1#/usr}" "${1#/usr}"; do
    found=$(dpkg -S "$candidate" 2>/dev/null | awk -F: 'NR == 1 {print $1}') && [ -n "$found" ] \
      && { echo "$found"; return; }
  done
  fail "no installed package ships $1"
}

dpkg-deb -x "$deb" "$work/root"
libraries=$(/sbin/ldconfig -p)
for program in "$work"/root/usr/bin/meridal-export "$work"/root/usr/lib/meridal-station/*; do
  for library in $(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}'); do
    resolved=$(awk -v lib="$library" '$1 == lib && /x86-64/ && !found {print $NF; found = 1}' \
      <<<"$libraries")
    [ -n "$resolved" ] || fail "$library (needed by ${program##*/}) is not installed here"
    requires "$(owner "$resolved")" "${program##*/} links $library"
  done
done
for plugin in platforms/libqxcb.so imageformats/libqjpeg.so imageformats/libqico.so; do
  requires "$(owner "*/qt6/plugins/$plugin")" "Qt loads $plugin"
done
requires qt6-qpa-plugins "Qt's further platform plugins"
# Either Liberation package has the font; Depends must accept the one this machine has.
[ "$(fc-match -f '%{family[0]}' Arial)" = "Liberation Sans" ] || fail "Arial is not Liberation Sans here"
requires "$(owner "$(fc-match -f '%{file}' Arial)")" "the dashboard's font"

# The stripped programs still run, the simulator through its link.
"$work/root/usr/bin/meridal-export" --help | grep -q -- --date || fail "meridal-export --help"
"$work/root/usr/bin/meridal-device-sim" --help >/dev/null 2>&1 || fail "meridal-device-sim --help"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/meridal-station.desktop"
fi
"$work/root/usr/bin/meridal-device-sim" --help | grep -q '^Usage: meridal-device-sim ' \
  || fail "meridal-device-sim --help does not name itself so"
zcat "$work/root/usr/share/man/man1/meridal-export.1.gz" | grep -qF '\-\-out' \
  || fail "the manual page of meridal-export lacks --out"

if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log"; fail "lintian reports errors or warnings (or did not run)"; }
  cat "$work/lintian.log"
else
  echo "lintian is missing (scripts/setup.sh installs it): the package's lintian check is skipped"
fi
echo "package $(basename "$deb") checked"
