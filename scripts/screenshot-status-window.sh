#!/usr/bin/env bash
# Saves a picture of the status window during a download (512.0 KB of 1.0 MB)
# as docs/status-window.png, shown on a private Xvfb display.
# Usage: scripts/screenshot-status-window.sh [build-dir]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/screenshot}"
out="$root/docs/status-window.png"

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orlamo_status_window_shot >/dev/null

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
DISPLAY=":$(tr -d '\n' <"$work/display")" "$build/tests/support/orlamo_status_window_shot" "$out"
echo "saved $out"
