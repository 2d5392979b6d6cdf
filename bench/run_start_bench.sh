#!/usr/bin/env bash
# Launch overhead, side by side in one hyperfine run: `start --skip-update
# --no-ui` in a folder whose Tresk.exe is /bin/true (an application that exits
# at once), against a minimal static posix_spawn-and-wait wrapper
# (bench/spawn_wrapper.c, the floor of any launcher) starting the same program,
# and against starting it directly; the launcher's start-up alone (`--help`)
# as a fourth line. Medians. Needs hyperfine (scripts/install-deps.sh installs
# it). Full updates: bench/run_update_bench.sh. Figures: bench/README.md.
#
# Environment: BUILD_DIR (default build/bench), RUNS (default 500).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/bench}
RUNS=${RUNS:-500}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLAMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target start >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orlamo-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cc -O2 -static -o "$WORK/spawn_wrapper" bench/spawn_wrapper.c

# On a real file system, so that file operations cost what they cost.
export LOCALAPPDATA=$WORK/local
mkdir -p "$LOCALAPPDATA" "$WORK/launch"
cp "$BUILD_DIR/src/start/start" "$WORK/launch/start"
cp /bin/true "$WORK/launch/Tresk.exe"
echo "== launch overhead (median of $RUNS runs each; ldd start: $(ldd "$WORK/launch/start" | wc -l) entries)"
hyperfine -N --warmup 50 --runs "$RUNS" --export-json "$WORK/launch.json" \
  -n direct "$WORK/launch/Tresk.exe" \
  -n "posix_spawn wrapper" "$WORK/spawn_wrapper $WORK/launch/Tresk.exe" \
  -n launcher "$WORK/launch/start --skip-update --no-ui" \
  -n "launcher start-up only (--help)" "$WORK/launch/start --help" >/dev/null
python3 - "$WORK/launch.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print("| command | median ms | mean ms | user ms | system ms |")
print("|---|---|---|---|---|")
for name, r in results.items():
    print("| %s | %.2f | %.2f | %.2f | %.2f |"
          % (name, r["median"] * 1e3, r["mean"] * 1e3, r["user"] * 1e3, r["system"] * 1e3))
wrapper, launcher = results["posix_spawn wrapper"]["median"], results["launcher"]["median"]
print("launch overhead over the posix_spawn wrapper: %.2f ms (target <= 1.5 ms)"
      % ((launcher - wrapper) * 1e3))
PY
