#!/usr/bin/env bash
# Whole launcher updates against the machine's limits, side by side in one
# interleaved run (bench/interleave.py), medians:
#  1. full update of an exe release into an empty folder (metadata, download
#     with SHA-256, flush, install, records, start of the program), from
#     nginx-light on 127.0.0.1, against `dd bs=1M conv=fsync` of the same bytes
#     into the same folder (the disk's limit) and against
#     `curl URL | tee FILE | openssl dgst -sha256` from the same server (which
#     never flushes); the Python demo server as a second line;
#  2. a run that finds the installed executable current, at 1 MiB and 1 GiB,
#     with the hash cache, without it, and with --skip-update;
#  3. peak resident memory of every launcher run.
# Every prepare step ends with `sync`, so no command pays for the writeback of
# the one before. Figures: bench/README.md.
#
# Environment: BUILD_DIR (default build/bench), RUNS (default 5),
# SIZES_MIB (full updates, default "1 256 1024").
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/bench}
RUNS=${RUNS:-5}
SIZES_MIB=${SIZES_MIB:-1 256 1024}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLAMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target start >/dev/null
START=$(realpath "$BUILD_DIR/src/start/start")

# In the build folder: the same disk as the application folders.
WORK=$(realpath "$BUILD_DIR")/update-bench
rm -rf "$WORK"
mkdir -p "$WORK/www/files" "$WORK/www/api/client/bootstrap"
PY_PIDS=()
# shellcheck source=bench/nginx_server.sh
source bench/nginx_server.sh
cleanup() {
  stop_nginx
  for pid in "${PY_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# A runnable program of SIZE MiB (/bin/true with data after its end) and its
# metadata document at /api/client/bootstrap/latest-SIZE.
make_release() {
  local size_mib=$1
  local file=$WORK/www/files/Tresk-$size_mib.exe
  cp /bin/true "$file"
  head -c $((size_mib * 1048576 - $(stat -c %s /bin/true))) /dev/urandom >>"$file"
  python3 - "$file" "$WORK/www/api/client/bootstrap/latest-$size_mib" <<'PY'
import hashlib, json, os, sys
path, out = sys.argv[1], sys.argv[2]
digest = hashlib.sha256()
with open(path, "rb") as f:
    for chunk in iter(lambda: f.read(1 << 20), b""):
        digest.update(chunk)
json.dump({"status": "ok", "release": {
    "version": "2.0", "sha256": digest.hexdigest(), "size": os.path.getsize(path),
    "download_url": "/files/" + os.path.basename(path), "artifact_type": "exe",
    "target_filename": "Tresk.exe", "required_update": False}}, open(out, "w"))
PY
}

start_python_server() {
  local release=$1 port_file=$2
  python3 scripts/demo_app/demo_server.py --release "$release" --artifact-type exe --version 2.0 \
    --port-file "$port_file" >/dev/null 2>&1 &
  PY_PIDS+=($!)
  for _ in $(seq 100); do
    [[ -s $port_file ]] && break
    sleep 0.1
  done
  echo "http://127.0.0.1:$(cat "$port_file")"
}

for size_mib in $(echo "$SIZES_MIB 1 1024" | tr ' ' '\n' | sort -nu); do
  make_release "$size_mib"
done
start_nginx "$WORK/www" "$WORK/nginx"
NGINX_URL=http://127.0.0.1:$NGINX_PORT

launcher_argv() {  # APP_DIR BASE_URL METADATA_PATH [extra...]
  local app=$1 base=$2 metadata=$3
  shift 3
  python3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' "$app/start" --server-base-url "$base" \
    --metadata-path "$metadata" --allow-http --no-ui --disable-launch-guard "$@"
}

export LOCALAPPDATA=$WORK/local
mkdir -p "$LOCALAPPDATA"
PLAN=$WORK/plan.json

echo "== full update, exe release ($RUNS interleaved runs, medians)"
for size_mib in $SIZES_MIB; do
  release=$WORK/www/files/Tresk-$size_mib.exe
  app=$WORK/app-$size_mib
  mkdir -p "$app"
  cp "$START" "$app/start"
  py_url=$(start_python_server "$release" "$WORK/py-$size_mib.port")
  fresh="rm -f $app/Tresk.exe $app/Tresk.prev.exe $app/start_state.json $app/Tresk.version $app/start_hash_cache.json $app/dd.bin $app/peer.bin; sync"
  peer="curl -s $NGINX_URL/files/Tresk-$size_mib.exe | tee $app/peer.bin | openssl dgst -sha256 >/dev/null"
  py_peer="curl -s $py_url/download/Tresk-$size_mib.exe | tee $app/peer.bin | openssl dgst -sha256 >/dev/null"
  cat >"$PLAN" <<JSON
{"runs": $RUNS, "warmup": 1, "commands": [
 {"name": "launcher (nginx)", "prepare": "$fresh",
  "argv": $(launcher_argv "$app" "$NGINX_URL" "/api/client/bootstrap/latest-$size_mib")},
 {"name": "dd bs=1M conv=fsync", "prepare": "$fresh",
  "argv": ["dd", "if=$release", "of=$app/dd.bin", "bs=1M", "conv=fsync", "status=none"]},
 {"name": "curl, tee, openssl dgst (nginx)", "prepare": "$fresh", "argv": ["sh", "-c", "$peer"]},
 {"name": "launcher (python server)", "prepare": "$fresh",
  "argv": $(launcher_argv "$app" "$py_url" "/api/client/bootstrap/latest")},
 {"name": "curl, tee, openssl dgst (python server)", "prepare": "$fresh",
  "argv": ["sh", "-c", "$py_peer"]}
]}
JSON
  python3 bench/interleave.py <"$PLAN" >"$WORK/full-$size_mib.json"
  # One more launcher run outside the timing: it really installed the release.
  eval "$fresh"
  "$app/start" --server-base-url "$NGINX_URL" --metadata-path "/api/client/bootstrap/latest-$size_mib" \
    --allow-http --no-ui --disable-launch-guard
  cmp "$release" "$app/Tresk.exe"
  python3 - "$WORK/full-$size_mib.json" "$size_mib" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
size = int(sys.argv[2])
dd = r["dd bs=1M conv=fsync"]["median_s"]
peer = r["curl, tee, openssl dgst (nginx)"]["median_s"]
print("| %d MiB | command | median s | MiB/s | x dd | x curl-tee-openssl | peak RSS MiB |" % size)
print("|---|---|---|---|---|---|---|")
for name, v in r.items():
    m = v["median_s"]
    rss = "%.1f" % (v["peak_rss_kib"] / 1024) if name.startswith("launcher") else "-"
    print("| | %s | %.3f | %.0f | %.2f | %.2f | %s |" % (name, m, size / m, m / dd, m / peer, rss))
PY
done

echo "== installed executable current ($RUNS interleaved runs, medians)"
commands=""
for size_mib in 1 1024; do
  app=$WORK/current-$size_mib
  mkdir -p "$app"
  cp "$START" "$app/start"
  "$app/start" --server-base-url "$NGINX_URL" --metadata-path "/api/client/bootstrap/latest-$size_mib" \
    --allow-http --no-ui --disable-launch-guard
  cmp "$WORK/www/files/Tresk-$size_mib.exe" "$app/Tresk.exe"
  commands+="{\"name\": \"current $size_mib MiB\", \"argv\": $(launcher_argv "$app" "$NGINX_URL" "/api/client/bootstrap/latest-$size_mib")},"
done
app=$WORK/current-1024
commands+="{\"name\": \"current 1024 MiB, cache removed\", \"prepare\": \"rm -f $app/start_hash_cache.json\", \"argv\": $(launcher_argv "$app" "$NGINX_URL" "/api/client/bootstrap/latest-1024")},"
commands+="{\"name\": \"--skip-update, 1024 MiB\", \"argv\": $(launcher_argv "$app" "$NGINX_URL" "/api/client/bootstrap/latest-1024" --skip-update)}"
# A hash is kept only for a file whose times are settled.
sleep 2.5
cat >"$PLAN" <<JSON
{"runs": $((RUNS * 4)), "warmup": 2, "commands": [$commands]}
JSON
python3 bench/interleave.py <"$PLAN" >"$WORK/current.json"
python3 - "$WORK/current.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
small, large = r["current 1 MiB"]["median_s"], r["current 1024 MiB"]["median_s"]
print("| command | median ms | peak RSS MiB |")
print("|---|---|---|")
for name, v in r.items():
    print("| %s | %.1f | %.1f |" % (name, v["median_s"] * 1e3, v["peak_rss_kib"] / 1024))
print("current at 1 GiB minus current at 1 MiB: %.1f ms (target within 10 ms)" % ((large - small) * 1e3))
PY
