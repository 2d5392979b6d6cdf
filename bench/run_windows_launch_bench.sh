#!/usr/bin/env bash
# Launch overhead of the Windows launcher under wine: `start.exe --skip-update
# --no-ui` from the distributable folder, starting an application that exits at
# once, against starting that application directly; both under wine with the
# same kept-alive wine server, side by side in one hyperfine run. Also prints
# the size of the distributable folder. Needs the Windows build
# (scripts/build-windows.sh; built here with --no-tests when missing) and
# hyperfine. Figures: bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

BUILD_DIR=$ROOT/build/win
RUNS=${RUNS:-100}
if [[ ! -x $BUILD_DIR/dist/start.exe ]]; then
  bash scripts/build-windows.sh --no-tests
fi
WINE_RUN=$ROOT/cmake/wine-run.sh

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orlamo-win-bench.XXXXXX")
cleanup() {
  "$WINE_RUN" "$BUILD_DIR" --down
  rm -rf "$WORK"
}
trap cleanup EXIT

# The application folder: the distributable folder as shipped, and a windowed
# Tresk.exe that exits at once.
APP=$WORK/app
mkdir -p "$APP"
cp -r "$BUILD_DIR/dist/." "$APP/"
printf 'int main(void) { return 0; }\n' >"$WORK/exit_at_once.c"
x86_64-w64-mingw32-gcc-posix -O2 -mwindows -s -o "$APP/Tresk.exe" "$WORK/exit_at_once.c"

"$WINE_RUN" "$BUILD_DIR" --up
echo "== launch overhead under wine (median of $RUNS runs each)"
hyperfine -N --warmup 10 --runs "$RUNS" --export-json "$WORK/launch.json" \
  -n direct "$WINE_RUN $BUILD_DIR $APP/Tresk.exe" \
  -n launcher "$WINE_RUN $BUILD_DIR $APP/start.exe --skip-update --no-ui" \
  -n "launcher start-up only (--help)" "$WINE_RUN $BUILD_DIR $APP/start.exe --help"
python3 - "$WORK/launch.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
direct, launcher = results["direct"]["median"], results["launcher"]["median"]
help_only = results["launcher start-up only (--help)"]["median"]
print("launch overhead under wine: median direct %.1f ms, launcher %.1f ms, difference %.1f ms;"
      " launcher start-up only %.1f ms" % (direct * 1e3, launcher * 1e3, (launcher - direct) * 1e3,
                                           help_only * 1e3))
PY

echo "== distributable folder"
for part in "" /start.exe /tcl/bin /tcl/lib; do
  du -sb "$BUILD_DIR/dist$part" | awk '{ printf "%-50s %6.2f MiB (%d bytes)\n", $2, $1 / 1048576, $1 }'
done
echo "files: $(find "$BUILD_DIR/dist" -type f | wc -l)"
