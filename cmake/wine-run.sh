#!/usr/bin/env bash
# Runs a Windows program under wine in a private prefix of the build folder,
# headless (null graphics driver), without the crash dialog and without the
# Mono/Gecko prompts. The prefix is made on first use; one wine server is kept
# alive between programs (each start of a cold server costs seconds).
#
#   wine-run.sh BUILD_DIR PROGRAM [ARGUMENT...]   run PROGRAM
#   wine-run.sh BUILD_DIR --up                    make the prefix, start the server
#   wine-run.sh BUILD_DIR --down                  stop the server (wineserver -k)
#
# ORLAMO_WINE_GRAPHICS=x11 selects a sibling prefix with the X11 driver (for a
# run under Xvfb); ORLAMO_WINEPREFIX overrides the prefix folder.
set -euo pipefail

if (($# < 1)); then
  echo "usage: wine-run.sh BUILD_DIR PROGRAM [ARGUMENT...] | --up | --down" >&2
  exit 2
fi
# Wine wants absolute prefix paths.
build_dir=$(realpath -m "$1")
shift
graphics=${ORLAMO_WINE_GRAPHICS:-null}
if [[ $graphics == null ]]; then
  default_prefix=$build_dir/wine-prefix
else
  default_prefix=$build_dir/wine-prefix-$graphics
fi
export WINEPREFIX=$(realpath -m "${ORLAMO_WINEPREFIX:-$default_prefix}")
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono/Gecko prompts.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Seconds the server outlives its last program.
persist=${ORLAMO_WINESERVER_PERSIST:-600}

make_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f $WINEPREFIX/.orlamo-ready ]]; then
    rm -rf "$WINEPREFIX"
    if ! wineboot -i >"$WINEPREFIX.log" 2>&1; then
      echo "wine-run.sh: making the wine prefix $WINEPREFIX failed:" >&2
      tail -n 20 "$WINEPREFIX.log" >&2
      exit 1
    fi
    local settings=$WINEPREFIX/orlamo-settings.reg
    printf '%s\r\n' 'REGEDIT4' '' \
      '[HKEY_CURRENT_USER\Software\Wine\Drivers]' "\"Graphics\"=\"$graphics\"" '' \
      '[HKEY_CURRENT_USER\Software\Wine\WineDbg]' '"ShowCrashDialog"=dword:00000000' '' >"$settings"
    wine regedit /S "$(winepath -w "$settings")" >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.orlamo-ready"
  fi
  flock -u 9
  exec 9>&-
}

start_server() {
  # A second server for the same prefix sees the first and exits.
  wineserver -p"$persist" >/dev/null 2>&1 || true
}

case ${1:-} in
  --up)
    make_prefix
    start_server
    wine cmd /c exit 0 >/dev/null 2>&1
    ;;
  --down)
    if [[ -d $WINEPREFIX ]]; then wineserver -k 2>/dev/null || true; fi
    ;;
  "")
    echo "usage: wine-run.sh BUILD_DIR PROGRAM [ARGUMENT...] | --up | --down" >&2
    exit 2
    ;;
  *)
    make_prefix
    start_server
    exec wine "$@"
    ;;
esac
