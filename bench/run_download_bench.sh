#!/usr/bin/env bash
# Streamed download benchmark, side by side in one run: the launcher's
# download (into a temporary file, hashing as it goes) against
# `curl -o FILE URL` followed by `sha256sum FILE` (and, for reference,
# followed by `openssl dgst -sha256 FILE`), on the same generated body
# from the same loopback test server. Peak resident memory of the launcher's
# download comes from /usr/bin/time -v. Figures: bench/README.md.
#
# Environment: BUILD_DIR (default build/c-bench), RUNS (default 3),
# SIZES_MIB (default "64 1024").
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/c-bench}
RUNS=${RUNS:-3}
SIZES_MIB=${SIZES_MIB:-64 1024}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLAMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target orlamo_download_bench >/dev/null
BENCH=$BUILD_DIR/bench/orlamo_download_bench

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orlamo-download-bench.XXXXXX")
SERVER_PID=
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [[ -n $SERVER_PID ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The test server reads its script from a pipe that stays open until the end.
mkfifo "$WORK/control"
python3 tests/support/test_update_server.py <"$WORK/control" >"$WORK/server.out" &
SERVER_PID=$!
exec 3>"$WORK/control"
for _ in $(seq 100); do
  [[ -s $WORK/server.out ]] && break
  sleep 0.1
done
PORT=$(head -n1 "$WORK/server.out" | python3 -c 'import json, sys; print(json.load(sys.stdin)["port"])')

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf '%-8s %-28s %10s %10s %12s\n' size tool seconds MiB/s peak_RSS_KiB
for size_mib in $SIZES_MIB; do
  bytes=$((size_mib * 1048576))
  path=/body-$size_mib
  echo "{\"op\": \"route\", \"method\": \"GET\", \"path\": \"$path\", \"response\": {\"body_size\": $bytes, \"times\": 0}}" >&3
  url=http://127.0.0.1:$PORT$path
  : >"$WORK/ours.times"; : >"$WORK/ours.rss"; : >"$WORK/curl.times"; : >"$WORK/openssl.times"
  for _ in $(seq "$RUNS"); do
    # Ours: download + hash in one pass.
    start=$(now)
    /usr/bin/time -v -o "$WORK/time.txt" "$BENCH" "$url" "$WORK/dl" >"$WORK/ours.txt"
    end=$(now)
    echo "$end - $start" | bc >>"$WORK/ours.times"
    awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt" >>"$WORK/ours.rss"
    ours_sha=$(sed -n 's/.*sha256=\([0-9a-f]*\).*/\1/p' "$WORK/ours.txt")

    # Peer: curl to a file, then sha256sum of that file.
    start=$(now)
    curl -s -o "$WORK/curl.bin" "$url"
    curl_sha=$(sha256sum "$WORK/curl.bin" | cut -d' ' -f1)
    end=$(now)
    echo "$end - $start" | bc >>"$WORK/curl.times"
    rm -f "$WORK/curl.bin"

    # For reference: the same with a faster hasher than sha256sum.
    start=$(now)
    curl -s -o "$WORK/curl.bin" "$url"
    openssl dgst -sha256 "$WORK/curl.bin" >/dev/null
    end=$(now)
    echo "$end - $start" | bc >>"$WORK/openssl.times"
    rm -f "$WORK/curl.bin"
    if [[ $ours_sha != "$curl_sha" ]]; then
      echo "digest mismatch: $ours_sha vs $curl_sha" >&2
      exit 1
    fi
  done
  ours=$(median <"$WORK/ours.times")
  peer=$(median <"$WORK/curl.times")
  reference=$(median <"$WORK/openssl.times")
  rss=$(sort -n "$WORK/ours.rss" | tail -n1)
  printf '%-8s %-28s %10.3f %10.1f %12s\n' "${size_mib}MiB" "download_file_with_hash" "$ours" \
    "$(echo "$size_mib / $ours" | bc -l)" "$rss"
  printf '%-8s %-28s %10.3f %10.1f %12s\n' "${size_mib}MiB" "curl -o + sha256sum" "$peer" \
    "$(echo "$size_mib / $peer" | bc -l)" "-"
  printf '%-8s %-28s %10.3f %10.1f %12s\n' "${size_mib}MiB" "curl -o + openssl dgst" "$reference" \
    "$(echo "$size_mib / $reference" | bc -l)" "-"
done
echo "(median of $RUNS runs each; peak RSS is the largest of the runs)"
