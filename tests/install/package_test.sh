#!/usr/bin/env bash
# The Debian packages as scripts/package.sh builds them, built twice in two folders, the second
# time without the compiler cache (CCACHE_DISABLE=1):
# - the two builds are the same byte for byte, and every date in them is the last commit's;
# - every package: lintian finds no error and no warning; every program passes
#   hardening-check; every manual page renders without a groff warning and has the sections a
#   reader looks for; desktop entries and AppStream metainfo validate;
# - meridal-station: its name, its files, a Depends line that covers every library its
#   programs link and every part Qt and fontconfig load at run time, what it recommends and
#   suggests, and a -dbgsym package holding the debug symbols of every program.
# Usage: package_test.sh BUILD_DIR. Exit 77: skipped, with the reason printed.
set -euo pipefail
build="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags file objdump readelf fc-match lintian \
            hardening-check desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/test.sh installs it)"
done

work=$(mktemp -d "$build/package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
started=$SECONDS
# The second folder lies deeper, so a path from a build folder to the sources would show.
folders=([1]="$work/one" [2]="$work/two/deeper")
# The compiler cache writes the paths of files made in the build folder relative to it, the
# compiler without it as they were given: the second build shows that both give the same bytes.
cache=([1]="-u CCACHE_DISABLE" [2]="CCACHE_DISABLE=1")
for build_number in 1 2; do
  # The first build's compilations are logged, to count its cache hits.
  # shellcheck disable=SC2086 # the option and its argument are two words
  env ${cache[$build_number]} CCACHE_STATSLOG="$work/$build_number.ccache" \
    STATION_PACKAGE_BUILD_DIR="${folders[$build_number]}/build-package" \
    STATION_PACKAGE_OUT="$work/$build_number/out" \
    bash "$root/scripts/package.sh" >"$work/$build_number.log" 2>&1 \
    || { tail -n 60 "$work/$build_number.log"; fail "scripts/package.sh (build $build_number)"; }
  echo "build $build_number: $((SECONDS - started)) s"
  started=$SECONDS
done
if command -v ccache >/dev/null && [ -f "$work/1.ccache" ]; then
  echo "first build's compilations: $(CCACHE_STATSLOG="$work/1.ccache" ccache --show-log-stats \
    | sed -n 's/^ *\(Hits\|Misses\): */\1 /p' | tr -s ' ' | paste -sd ';')"
fi

one="$work/1/out"
two="$work/2/out"
mapfile -t built < <(cd "$one" && ls)
[ "$(cd "$two" && ls)" = "$(printf '%s\n' "${built[@]}")" ] || fail "the builds made other files"
for file in "${built[@]}"; do
  if ! cmp -s "$one/$file" "$two/$file"; then
    command -v diffoscope >/dev/null && diffoscope --text - "$one/$file" "$two/$file" | head -n 200
    fail "$file differs between two builds of the same sources"
  fi
done
echo "the two builds are the same: ${built[*]}"

# Every date in the packages is the last commit's (the changelog's outside a git clone).
epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
  epoch=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Timestamp)
for file in "${built[@]}"; do
  other=$(dpkg-deb --fsys-tarfile "$one/$file" | tar -t -v --full-time --utc 2>/dev/null \
    | awk -v date="$(date -u -d "@$epoch" '+%F %T')" '$4 " " $5 != date {print $6 " " $4 " " $5}')
  [ -z "$other" ] || fail "$file: dates other than the last commit's ($epoch): $other"
done

# What every package must pass.
for file in "${built[@]}"; do
  deb="$one/$file"
  package=$(dpkg-deb -f "$deb" Package)
  root_dir="$work/root/$package"
  mkdir -p "$root_dir"
  dpkg-deb -x "$deb" "$root_dir"

  lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log"; fail "$file: lintian reports errors or warnings"; }
  cat "$work/lintian.log"

  while IFS= read -r -d '' page; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "${page##*/} renders with warnings: $warnings"
    for section in "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
      zcat -f "$page" | grep -qx "\.SH \"\?$section\"\?" || fail "${page##*/} has no $section"
    done
  done < <(find "$root_dir/usr/share/man" -type f -print0 2>/dev/null)

  while IFS= read -r -d '' entry; do
    desktop-file-validate "$entry" || fail "${entry##*/} does not validate"
  done < <(find "$root_dir/usr/share" -name '*.desktop' -print0 2>/dev/null)
  while IFS= read -r -d '' metainfo; do
    appstreamcli validate --no-net "$metainfo" || fail "${metainfo##*/} does not validate"
  done < <(find "$root_dir/usr/share/metainfo" -type f -print0 2>/dev/null)
done

# The debug symbols' sections are compressed, as Debian's own -dbgsym packages have them.
while IFS= read -r -d '' debug; do
  readelf -S -W "$debug" | grep -E '\.debug_(info|line|str) ' | grep -vqE ' [A-Z]*C[A-Z]* ' \
    && fail "${debug##*/}: uncompressed debug sections: $(readelf -S -W "$debug" | grep '\.debug_')"
done < <(find "$work"/root/*-dbgsym -name '*.debug' -type f -print0)

# Every program passes hardening-check, but for what Debian 12's toolchain cannot show there:
# - fortify: unknown when a program calls no function that has a checked version;
# - stack clash: unknown when no function has a frame large enough to probe;
# - control flow: no, as long as the C library's start files carry no control-flow marks, so
#   the linker marks no program.
# For the last two, the compiler's record of its flags in every compile unit of the program's
# debug symbols shows that its own code was built with them.
marked_start_files=$(readelf -n "$(g++ -print-file-name=Scrt1.o)" | grep -c 'IBT, SHSTK' || true)
compiled_with() {  # $1: program, $2: flag; every compile unit of its debug symbols had it
  local id debug producers
  id=$(readelf -n "$1" | awk '/Build ID/ {print $3}')
  debug=$(find "$work"/root/*-dbgsym -path "*/.build-id/${id:0:2}/${id:2}.debug" | head -n 1)
  [ -n "$debug" ] || fail "${1##*/}: no debug symbols with build ID $id"
  producers=$(readelf --debug-dump=info --dwarf-depth=1 "$debug" 2>/dev/null | grep DW_AT_producer)
  [ -n "$producers" ] && ! grep -v -e "$2" <<<"$producers" | grep -q .
}
for package_root in "$work"/root/*; do
  [[ $package_root == *-dbgsym ]] && continue
  while IFS= read -r -d '' program; do
    file -b "$program" | grep -q '^ELF' || continue
    report=$(hardening-check "$program" || true)
    echo "$report"
    short=$(grep -E ': (no|unknown)' <<<"$report" \
      | grep -v 'Fortify Source functions: unknown, no protectable libc functions used' || true)
    if grep -q 'Stack clash protection: unknown, no -fstack-clash-protection instructions found' \
         <<<"$short" && compiled_with "$program" -fstack-clash-protection; then
      short=$(grep -v 'Stack clash protection' <<<"$short" || true)
    fi
    if [ "$marked_start_files" = 0 ] && grep -q 'Control flow integrity: no, not found!' \
         <<<"$short" && compiled_with "$program" -fcf-protection; then
      short=$(grep -v 'Control flow integrity' <<<"$short" || true)
    fi
    [ -z "$short" ] || fail "${program#"$package_root"}: hardening-check: $short"
  done < <(find "$package_root" -type f -print0)
done

# The station's own package.
version=$(sed -n 's/^project(station VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")
deb="$one/meridal-station_${version}_amd64.deb"
dbgsym="$one/meridal-station-dbgsym_${version}_amd64.ddeb"
[ -f "$deb" ] || fail "no meridal-station_${version}_amd64.deb; made: ${built[*]}"
[ -f "$dbgsym" ] || fail "no meridal-station-dbgsym_${version}_amd64.ddeb; made: ${built[*]}"
station_root="$work/root/meridal-station"

[ "$(dpkg-deb -f "$deb" Package)" = meridal-station ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version field"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "Architecture field"
[ "$(dpkg-deb -f "$deb" Recommends)" = "xdg-utils, fonts-noto-core, fonts-noto-cjk" ] \
  || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
[ "$(dpkg-deb -f "$deb" Suggests)" = "libreoffice-calc | gnumeric" ] \
  || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "size: $(stat -c %s "$deb") bytes; debug symbols: $(stat -c %s "$dbgsym") bytes"

# path, then the mode it must have (dpkg-deb -c's first column)
contents=$(dpkg-deb -c "$deb" | awk '{print $6, $1}')
icons=$(for size in 16 22 24 32 48 64 128 256; do
  echo "./usr/share/icons/hicolor/${size}x${size}/apps/meridal-station.png -rw-r--r--"
done)
while read -r path mode; do
  grep -qxF "$path $mode" <<<"$contents" || fail "$path ($mode) is not in the package: $contents"
done <<LIST
./usr/bin/meridal-station -rwxr-xr-x
./usr/bin/meridal-export -rwxr-xr-x
./usr/bin/meridal-device-sim lrwxrwxrwx
./usr/lib/meridal-station/meridal-station -rwxr-xr-x
./usr/lib/meridal-station/device_sim -rwxr-xr-x
./usr/share/meridal-station/Logo1.ico -rw-r--r--
./usr/share/meridal-station/fullF1.jpg -rw-r--r--
./usr/share/applications/meridal-station.desktop -rw-r--r--
./usr/share/metainfo/invalid.meridal.station.metainfo.xml -rw-r--r--
$icons
./usr/share/meridal-station/autostart/meridal-station.desktop -rw-r--r--
./usr/share/man/man1/meridal-station.1.gz -rw-r--r--
./usr/share/man/man1/meridal-export.1.gz -rw-r--r--
./usr/share/man/man1/meridal-device-sim.1.gz -rw-r--r--
./usr/share/doc/meridal-station/copyright -rw-r--r--
./usr/share/doc/meridal-station/changelog.gz -rw-r--r--
LIST
if grep -v -e '^./usr/' -e '^./ ' <<<"$contents"; then fail "files outside /usr"; fi
for size in 16 48 256; do
  [ "$(file -b "$station_root/usr/share/icons/hicolor/${size}x${size}/apps/meridal-station.png" \
       | cut -d, -f2)" = " $size x $size" ] || fail "the ${size}x${size} icon is not that size"
done
grep -qx 'StartupWMClass=meridal-station' "$station_root/usr/share/applications/meridal-station.desktop" \
  || fail "the desktop entry has no StartupWMClass=meridal-station"

# Every program's debug symbols are in the -dbgsym package, found by its build ID.
debug_files=$(dpkg-deb -c "$dbgsym" | awk '{print $6}')
for program in "$station_root"/usr/bin/meridal-export "$station_root"/usr/lib/meridal-station/*; do
  id=$(readelf -n "$program" | awk '/Build ID/ {print $3}')
  [ -n "$id" ] || fail "${program##*/} has no build ID"
  grep -qxF "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$debug_files" \
    || fail "the debug symbols of ${program##*/} (build ID $id) are not in the -dbgsym package"
done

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

libraries=$(/sbin/ldconfig -p)
for program in "$station_root"/usr/bin/meridal-export "$station_root"/usr/lib/meridal-station/*; do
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
"$station_root/usr/bin/meridal-export" --help | grep -q -- --date || fail "meridal-export --help"
"$station_root/usr/bin/meridal-device-sim" --help | grep -q '^Usage: meridal-device-sim ' \
  || fail "meridal-device-sim --help does not name itself so"

# Each tool's manual page lists every option its --help lists.
manual() { MANWIDTH=200 man -l "$station_root/usr/share/man/man1/$1.1.gz" 2>/dev/null; }
for tool in meridal-export meridal-device-sim; do
  page=$(manual "$tool")
  for option in $("$station_root/usr/bin/$tool" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$page" || fail "the manual page of $tool lacks $option"
  done
done
# The simulator's page gives the script syntax.
page=$(manual meridal-device-sim)
for command in send hex repeat sleep wait close; do
  grep -qE "^ +$command( |$)" <<<"$page" || fail "the simulator's page does not explain $command"
done
echo "packages ${built[*]} checked"
