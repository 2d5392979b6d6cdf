#!/usr/bin/env bash
# Peak resident memory of whole launcher runs whose metadata answer is as
# large as the launcher accepts, in shapes that cost the JSON reader the most
# per byte. The answers are served over loopback by the scripted test server
# (tests/support/test_update_server.py); each run is `start` in a folder whose
# Tresk.exe (/bin/true) the release names as current, measured with
# /usr/bin/time -v. Figures: bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLAMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target start >/dev/null
# The limit as the launcher has it, so the answers track it.
LIMIT=$(sed -n 's/.*kMaxMetadataBytes = \(.*\);/\1/p' src/server/metadata_request.h)
LIMIT=$((LIMIT))

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orlamo-metadata-bench.XXXXXX")
SERVER_PID=
cleanup() {
  if [[ -n $SERVER_PID ]]; then
    echo '{"op": "stop"}' >&"${SERVER[1]}" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

export LOCALAPPDATA=$WORK/local
mkdir -p "$LOCALAPPDATA" "$WORK/app" "$WORK/answers"
cp "$BUILD_DIR/src/start/start" "$WORK/app/start"
cp /bin/true "$WORK/app/Tresk.exe"
SHA=$(sha256sum "$WORK/app/Tresk.exe" | cut -d' ' -f1)
SIZE=$(stat -c %s "$WORK/app/Tresk.exe")

coproc SERVER { exec python3 tests/support/test_update_server.py; }
SERVER_PID=$SERVER_PID
read -r hello <&"${SERVER[0]}"
PORT=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["port"])' "$hello")

# Each answer: a valid release naming the installed file as current, with a
# filler of the given shape inside the release (so that the release record's
# copy holds it too), padded to `bytes` in all.
python3 - "$WORK/answers" "$SHA" "$SIZE" "$LIMIT" <<'PY'
import json, os, sys
folder, sha, size, limit = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
head = ('{"status": "ok", "release": {"version": "1.0", "sha256": "%s", "size": %d, '
        '"download_url": "/files/Tresk.exe", "artifact_type": "exe", "notes": ' % (sha, size)).encode()
tail = b"}}"

def fill(unit, first=b"[", last=b"]", sep=b",", room=None):
    room = (limit if room is None else room) - len(head) - len(tail) - len(first) - len(last)
    count = (room + len(sep)) // (len(unit) + len(sep))
    return first + sep.join([unit] * count) + last

def keys():
    room = limit - len(head) - len(tail) - 2
    out, n, used = [], 0, 0
    while True:
        member = b'"%x":0' % n
        if used + len(member) + 1 > room:
            break
        out.append(member)
        used += len(member) + 1
        n += 1
    return b"{" + b",".join(out) + b"}"

def deep_chains():
    # 997 levels in each element: with the filler's list, the release and the
    # document around it, exactly the deepest nesting accepted.
    return fill(b"[" * 997 + b"]" * 997)

shapes = {
    "numbers": fill(b"0"),
    "empty lists": fill(b"[]"),
    "empty objects": fill(b"{}"),
    "empty texts": fill(b'""'),
    "distinct keys": keys(),
    "1000-deep lists": deep_chains(),
    "one long text": b'"' + b"x" * (limit - len(head) - len(tail) - 2) + b'"',
    "invalid UTF-8 text": b'"' + b"\xff" * (limit - len(head) - len(tail) - 2) + b'"',
}
for name, filler in shapes.items():
    body = head + filler + tail
    assert len(body) <= limit, name
    with open(os.path.join(folder, name), "wb") as out:
        out.write(body)
# One byte over the limit: refused while it is read.
with open(os.path.join(folder, "over the limit"), "wb") as out:
    out.write(head + b'"' + b"x" * (limit - len(head) - len(tail) - 1) + b'"' + tail)
PY

UNLOCK=$(sed -n 's/^ORLAMO_DIAG_UNLOCK_FLAG:STRING=//p' "$BUILD_DIR/CMakeCache.txt")
LOG=$LOCALAPPDATA/OrlamoClient/logs/start.log
printf '%-20s %10s %12s %8s  %s\n' "answer" "bytes" "peak RSS" "seconds" "outcome"
for answer in "$WORK"/answers/*; do
  name=$(basename "$answer")
  route=$(python3 -c 'import json, sys; print(json.dumps({"op": "route", "method": "GET",
    "path": "/api/client/bootstrap/latest", "response": {"body_file": sys.argv[1], "times": 1}}))' "$answer")
  echo "$route" >&"${SERVER[1]}"
  read -r _ <&"${SERVER[0]}"
  rm -f "$LOG"
  timeout 300 /usr/bin/time -v -o "$WORK/time.txt" "$WORK/app/start" --enable-logs "$UNLOCK" \
    --server-base-url "http://127.0.0.1:$PORT" --allow-http --no-ui --disable-launch-guard \
    >/dev/null 2>&1 || true
  rss_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
  seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time.txt")
  outcome=$(grep -ao 'Executable is up to date\|Update step failed.*' "$LOG" | head -1 | cut -c1-90)
  printf '%-20s %10s %8s MiB %8s  %s\n' "$name" "$(stat -c %s "$answer")" \
    "$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')" "$seconds" "${outcome:-?}"
done
