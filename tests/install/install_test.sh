#!/usr/bin/env bash
# The installed station as an operator starts it. `cmake --install` into a temporary prefix,
# the tree then moved elsewhere (it must find its parts relative to itself), and the launcher
# run by an ordinary user (nobody, when the test runs as root) under Xvfb with a fresh HOME:
# the main window shows, with the window class and process name docks match it by, the
# database is made in that user's data folder, and nothing is written under the prefix.
# Usage: install_test.sh BUILD_DIR. Exit 77: skipped, with the reason printed.
set -euo pipefail
build="$1"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
for tool in Xvfb xwininfo xprop setpriv flock; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/test.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cmake --install "$build" --prefix "$work/staged" >"$work/install.log" \
  || { cat "$work/install.log"; fail "cmake --install"; }
mkdir "$work/elsewhere"
mv "$work/staged" "$work/elsewhere/usr"
prefix="$work/elsewhere/usr"
home="$work/home"
xdg="$work/xdg"
mkdir "$home" "$xdg"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  uid=$(id -u nobody)
  gid=$(id -g nobody)
  chown "$uid:$gid" "$home" "$xdg"
  # As a booted system has it; an X server run by that user could not make it root's.
  [ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
  as_user=(setpriv --reuid="$uid" --regid="$gid" --clear-groups)
else
  uid=$(id -u)
fi
listing() { (cd "$prefix" && find . -printf '%p %s %T@ %m\n' | sort); }
before=$(listing)

# Starts the launcher as that user, with only the given environment, in an X server of its
# own, and waits until the main window is on screen; ends the station and the server then.
# Xvfb can hand two servers starting at once the same display, so runs of this test in other
# build folders take turns; and a server that announced itself but takes no connection is the
# harness's failure, not the station's, so that start is tried again.
show_station() {
  for attempt in 1 2 3; do
    if flock /tmp/.meridal-install-test.lock \
      env -i PATH=/usr/bin:/bin "$@" "${as_user[@]}" bash -c '
        coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null; }
        read -r -t 60 display <&"${XVFB[0]}" || { echo "Xvfb did not start"; exit 1; }
        export DISPLAY=":$display"
        "$0" &
        station=$!
        shown=1
        for _ in $(seq 600); do
          if xwininfo -name Meridal 2>/dev/null | grep -q IsViewable; then
            shown=0
            # What docks and task bars match the window and the process by.
            xprop -name Meridal WM_CLASS
            echo "process name: $(ps -o comm= -p "$station")"
            break
          fi
          kill -0 "$station" 2>/dev/null || { wait "$station"; echo "station ended: $?"; break; }
          sleep 0.1
        done
        [ "$shown" = 0 ] || echo "no window named Meridal on screen"
        xvfb=$XVFB_PID
        kill "$station" "$xvfb" 2>/dev/null
        wait "$station" "$xvfb"
        exit "$shown"' "$prefix/bin/meridal-station" >"$work/run.log" 2>&1; then
      return
    fi
    grep -q "could not connect to display" "$work/run.log" || break
    echo "attempt $attempt: the X server took no connection; again"
  done
  cat "$work/run.log"
  fail "the station did not show its window ($*)"
}

pictures="$prefix/share/meridal-station"

# Every file and folder the launcher and the station make in a working folder is the user's
# only (what it holds is health data). $1: the folder; $2: 1 when the folder itself was there
# before; $3: a file that was there before, which keeps its mode.
private_only() {
  local left
  left=$(find "$1" -mindepth "$2" ! -path "${3:-$1/.none}" \( -type f ! -perm 0600 -o \
           -type d ! -perm 0700 -o ! -type f ! -type d \) -printf '%p %m\n')
  [ -z "$left" ] || fail "readable by others: $left"
  [ -n "$(find "$1" -type f -name Mydatabase1.db)" ] || fail "no database in $1 to check"
}

# XDG_DATA_HOME chosen, its folder there already with one picture, which stays as it is.
folder="$xdg/meridal-station"
mkdir "$folder"
cp "$pictures/Logo1.ico" "$folder/"
chmod 644 "$folder/Logo1.ico"
touch -d 2001-01-01 "$folder/Logo1.ico"
[ -z "${as_user[*]}" ] || chown -R "$uid" "$folder"
show_station HOME="$home" XDG_DATA_HOME="$xdg"
[ -f "$folder/Mydatabase1.db" ] || fail "no Mydatabase1.db in $folder"
[ "$(stat -c %u "$folder/Mydatabase1.db")" = "$uid" ] || fail "the database is not the user's"
cmp -s "$folder/fullF1.jpg" "$pictures/fullF1.jpg" || fail "fullF1.jpg not put in $folder"
[ -z "$(find "$folder/Logo1.ico" -newermt 2001-01-02)" ] || fail "Logo1.ico there was replaced"
[ ! -e "$home/.local" ] || fail "HOME's data folder used although XDG_DATA_HOME is set"
[ "$(stat -c %a "$folder/Logo1.ico")" = 644 ] || fail "Logo1.ico there lost its mode"
private_only "$folder" 1 "$folder/Logo1.ico"

# A picture an interrupted copy left (here: empty) is put right before the station starts.
: >"$folder/Logo1.ico"
show_station HOME="$home" XDG_DATA_HOME="$xdg"
cmp -s "$folder/Logo1.ico" "$pictures/Logo1.ico" || fail "the empty Logo1.ico was not replaced"
private_only "$folder" 1

# Docks match the window to the desktop entry's StartupWMClass; ps shows the program's name.
grep -qxF 'WM_CLASS(STRING) = "meridal-station", "meridal-station"' "$work/run.log" \
  || { cat "$work/run.log"; fail "the window's class is not meridal-station"; }
grep -qxF "process name: meridal-station" "$work/run.log" \
  || { cat "$work/run.log"; fail "ps does not show the station as meridal-station"; }

# The default: ~/.local/share/meridal-station, made with its parents.
show_station HOME="$home"
folder="$home/.local/share/meridal-station"
[ -f "$folder/Mydatabase1.db" ] || fail "no Mydatabase1.db in $folder"
for picture in Logo1.ico fullF1.jpg; do
  cmp -s "$folder/$picture" "$pictures/$picture" || fail "$picture not put in $folder"
done
private_only "$folder" 0

# --help and --version need no display and make nothing, not even the working folder.
for option in --help --version; do
  empty="$work/home${option#-}"
  mkdir "$empty"
  said=$(env -i PATH=/usr/bin:/bin HOME="$empty" "$prefix/bin/meridal-station" "$option") \
    || fail "meridal-station $option ended with a failure"
  [[ "$said" == *meridal-station* ]] || fail "meridal-station $option printed: $said"
  [ -z "$(ls -A "$empty")" ] || fail "meridal-station $option made: $(ls -A "$empty")"
done

[ "$(listing)" = "$before" ] || {
  diff <(echo "$before") <(listing) || true
  fail "something under the prefix changed"
}
echo "launcher ran as uid $uid from $prefix; databases made in the user's data folders"
