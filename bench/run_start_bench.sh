#!/usr/bin/env bash
# Benchmarks of whole launcher runs, side by side with their peers:
#  1. launch overhead: `start --skip-update --no-ui` starting an application
#     that exits at once, against starting that application directly;
#  2. full update: a 256 MiB exe release over loopback, against
#     `curl -o` + `sha256sum` + `mv` of the same file from the same server.
# Needs hyperfine (scripts/install-deps.sh installs it). Figures: bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

BUILD_DIR=${BUILD_DIR:-build/bench}
RUNS=${RUNS:-200}
UPDATE_RUNS=${UPDATE_RUNS:-10}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLAMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target start >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orlamo-bench.XXXXXX")
SERVER_PID=
cleanup() {
  if [[ -n $SERVER_PID ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

export LOCALAPPDATA=$WORK/local
mkdir -p "$LOCALAPPDATA"

echo "== launch overhead (median of $RUNS runs each)"
mkdir -p "$WORK/launch"
cp "$BUILD_DIR/src/start/start" "$WORK/launch/start"
cp /bin/true "$WORK/launch/Tresk.exe"
hyperfine -N --warmup 20 --runs "$RUNS" --export-json "$WORK/launch.json" \
  -n direct "$WORK/launch/Tresk.exe" \
  -n launcher "$WORK/launch/start --skip-update --no-ui" \
  -n "launcher start-up only (--help)" "$WORK/launch/start --help"
python3 - "$WORK/launch.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
direct, launcher = results["direct"]["median"], results["launcher"]["median"]
print("launch overhead: median direct %.2f ms, launcher %.2f ms, difference %.2f ms (target <= 5 ms)"
      % (direct * 1e3, launcher * 1e3, (launcher - direct) * 1e3))
PY

echo "== full update of a 256 MiB exe release (mean of $UPDATE_RUNS runs each)"
mkdir -p "$WORK/update/app" "$WORK/update/peer"
# A runnable program of 256 MiB: /bin/true with data after its end.
RELEASE=$WORK/update/Tresk-256.exe
cp /bin/true "$RELEASE"
head -c $((256 * 1048576 - $(stat -c %s /bin/true))) /dev/urandom >>"$RELEASE"
python3 scripts/demo_app/demo_server.py --release "$RELEASE" --artifact-type exe --version 2.0 \
  --port-file "$WORK/server.port" >/dev/null 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do
  [[ -s $WORK/server.port ]] && break
  sleep 0.1
done
PORT=$(cat "$WORK/server.port")
URL=http://127.0.0.1:$PORT
APP=$WORK/update/app
PEER=$WORK/update/peer
cp "$BUILD_DIR/src/start/start" "$APP/start"
hyperfine -N --warmup 1 --runs "$UPDATE_RUNS" --export-json "$WORK/update.json" \
  --prepare "rm -f $APP/Tresk.exe $APP/Tresk.prev.exe $APP/start_state.json $APP/Tresk.version $PEER/Tresk.exe" \
  -n launcher "$APP/start --server-base-url $URL --allow-http --no-ui --disable-launch-guard" \
  -n peer "sh -c 'curl -s -o $PEER/Tresk.download $URL/download/Tresk-256.exe && sha256sum $PEER/Tresk.download >/dev/null && mv $PEER/Tresk.download $PEER/Tresk.exe'"
# One more launcher run outside the timing, to check that it really installed.
rm -f "$APP/Tresk.exe" "$APP/start_state.json"
"$APP/start" --server-base-url "$URL" --allow-http --no-ui --disable-launch-guard
cmp "$RELEASE" "$APP/Tresk.exe"
python3 - "$WORK/update.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
launcher, peer = results["launcher"]["mean"], results["peer"]["mean"]
print("full update: mean launcher %.3f s, curl+sha256sum+mv %.3f s, ratio %.2f (target <= 1.20)"
      % (launcher, peer, launcher / peer))
PY
