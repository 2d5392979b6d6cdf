#!/usr/bin/env bash
# One run of start.exe with its status window under wine's X11 driver on a
# private Xvfb display: an optional update is offered, the question is
# answered Yes with xdotool as a person would, the release is installed and
# the application started. Saves a picture of the window with the question
# (docs/status-window-wine.png is a copy).
# Tcl files planted where Tcl's default searches look (lib in the application
# folder's parent, as C:\lib is for C:\Tresk\start.exe, and in the current
# folder; the folders named by TCLLIBPATH, TCL8_6_TM_PATH, TCL_LIBRARY and
# TK_LIBRARY) must never run. (Wine passes no variable whose name has a dot,
# such as TCL8.6_TM_PATH, which Tcl reads the same way.)
#
#   status_window_wine.sh BUILD_DIR PICTURE
# BUILD_DIR is a Windows build (its install rules lay out the application
# folder: start.exe and its tcl folder; the Win32 test application stands in
# for Tresk.exe). The scripted server runs here on the host, on 127.0.0.1.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "$1")
picture=$(realpath -m "$2")
wine_run=$root/cmake/wine-run.sh
export ORLAMO_WINE_GRAPHICS=x11

# A planted Tcl file that ran is named whatever failed after it.
fail() {
  local ran
  ran=$(find "${work:-/nonexistent}" -name '*.ran' 2>/dev/null | sort || true)
  echo "status_window_wine: $*${ran:+ (planted Tcl files ran: $ran)}" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/orlamo-wine-window.XXXXXX")
xvfb_pid="" server_pid="" start_pid=""
cleanup() {
  [[ -n $start_pid ]] && kill "$start_pid" 2>/dev/null && wait "$start_pid" 2>/dev/null
  "$wine_run" "$build" --down 7>&- 8>&- || true
  if [[ -n $server_pid ]]; then
    # End of input is the server's stop command.
    exec 7>&- 8<&- || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

app=$work/app
cmake --install "$build" --prefix "$app" >/dev/null

# One of each kind of file that Tcl's searches run from a folder: package
# indexes in its subfolders, an autoload index (whose version 2.0 form is
# evaluated as a whole), a Tk module newer than the real Tk, straight and
# under a module root, and the script libraries of Tcl and Tk. Each writes
# "<its own path>.ran" when it runs. $1: the folder, $2: the same as Windows
# names it.
plant() {
  local name header
  for name in x/pkgIndex.tcl tclIndex Tk-8.6.99.tm tcl8/8.6/Tk-8.6.99.tm tk8.6/tk.tcl init.tcl tk.tcl; do
    mkdir -p "$(dirname "$1/$name")"
    header=""
    [[ $name != tclIndex ]] || header=$'# Tcl autoload index file, version 2.0\n'
    printf '%sclose [open {%s} w]\n' "$header" "$2/$name.ran" >"$1/$name"
  done
}
test_app=$build/tests/support/orlamo_test_app.exe
# The installed build is an older one: the same program with other bytes after its end.
cp "$test_app" "$app/Tresk.exe"
printf 'older build' >>"$app/Tresk.exe"
release=$work/Tresk-2.0.exe
cp "$test_app" "$release"

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' <"$work/display")"

# The scripted server, driven through its pipes (see test_update_server.py).
mkfifo "$work/to_server" "$work/from_server"
python3 -u "$here/test_update_server.py" <"$work/to_server" >"$work/from_server" &
server_pid=$!
exec 7>"$work/to_server" 8<"$work/from_server"
read -r -t 20 hello <&8 || fail "the test server did not start"
port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["port"])' "$hello")
sha=$(sha256sum "$release" | cut -d' ' -f1)
size=$(stat -c %s "$release")
metadata=$(printf '{"status": "ok", "release": {"version": "2.0", "sha256": "%s", "size": %s, "download_url": "/files/Tresk-2.0.exe", "artifact_type": "exe", "update_message": "Исправления и улучшения."}}' "$sha" "$size")
route() {
  printf '%s\n' "$1" >&7
  read -r -t 20 reply <&8 || fail "the test server did not answer"
  [[ $reply == *'"ok": true'* ]] || fail "route refused: $reply"
}
route "$(python3 -c 'import json,sys; print(json.dumps({"op": "route", "method": "GET", "path": "/api/client/bootstrap/latest", "response": {"body": sys.argv[1], "headers": [["Content-Type", "application/json"]]}}))' "$metadata")"
route "$(python3 -c 'import json,sys; print(json.dumps({"op": "route", "method": "GET", "path": "/files/Tresk-2.0.exe", "response": {"body_file": sys.argv[1]}}))' "$release")"

# Wine's own processes outlive the run: they must not hold the server's pipes.
"$wine_run" "$build" --up 7>&- 8>&-
# Windows paths with "/", which Tcl takes and a Tcl list (TCLLIBPATH) keeps.
win_work=$("$wine_run" "$build" winepath -w "$work" 7>&- 8>&-)
win_work=${win_work//\\//}
plant "$work/lib" "$win_work/lib"
plant "$work/current/lib" "$win_work/current/lib"
plant "$work/planted" "$win_work/planted"
planted=$win_work/planted
export ORLAMO_TEST_APP_MODE=window ORLAMO_TEST_APP_LINGER_MS=1000
(cd "$work/current" &&
  exec env TCLLIBPATH="$planted" TCL8_6_TM_PATH="$planted" TCL_LIBRARY="$planted" TK_LIBRARY="$planted" \
    "$wine_run" "$build" "$app/start.exe" --server-base-url "http://127.0.0.1:$port" --allow-http) \
  >"$work/start.out" 2>&1 7>&- 8>&- &
start_pid=$!

# The question box, with the status window behind it.
box=""
for _ in $(seq 300); do
  box=$(xdotool search --onlyvisible --name '^Доступно обновление$' 2>/dev/null | head -n1 || true)
  [[ -n $box ]] && break
  kill -0 "$start_pid" 2>/dev/null || fail "start.exe ended before it asked: $(cat "$work/start.out")"
  sleep 0.1
done
[[ -n $box ]] || fail "no update question appeared"
# Once drawn: the box may be mapped before it is painted.
sleep 0.5
mkdir -p "$(dirname "$picture")"
# The two windows without the empty screen around them.
import -window root "$work/screen.png"
convert "$work/screen.png" -trim +repage "$picture"
# Yes is the default button.
xdotool windowfocus --sync "$box" key Return

status=0
wait "$start_pid" || status=$?
start_pid=""
((status == 0)) || fail "start.exe ended with status $status: $(cat "$work/start.out")"
cmp -s "$release" "$app/Tresk.exe" || fail "the release was not installed after Yes"
[[ -f $app/Tresk.prev.exe ]] || fail "no backup of the previous executable"
[[ -z $(find "$work" -name '*.ran') ]] || fail "the run read Tcl code from outside its tcl folder"
echo "status window answered under wine; picture saved as $picture"
