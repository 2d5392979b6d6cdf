#!/usr/bin/env bash
# Checks the distributable folder as a user gets it: copied into an
# application folder (a name with a space and a non-ASCII letter) beside a
# Tresk.exe, start.exe must run under wine with nothing else beside it, load
# the toolkit from its own tcl folder, start the application with the passed-on
# arguments and see its window, reading no configuration file from a path
# fixed at build time; and no file in it names a folder of the build machine.
#
#   scripts/check-windows-dist.sh BUILD_DIR
# BUILD_DIR holds dist/ and the Win32 test application (tests/support).
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath "$1")
dist=$build/dist
wine_run=$PWD/cmake/wine-run.sh
test_app=$build/tests/support/orlamo_test_app.exe

fail() {
  echo "check-windows-dist: $*" >&2
  exit 1
}

# Only Windows' own DLLs: no compiler runtime (libstdc++, libgcc, winpthread)
# and no library that the build should have linked in.
allowed='^(ADVAPI32|bcrypt|CRYPT32|KERNEL32|msvcrt|USER32|WS2_32|SHELL32|ole32|GDI32)\.dll$'
while read -r dll; do
  [[ $dll =~ $allowed ]] || fail "start.exe imports $dll"
done < <(x86_64-w64-mingw32-objdump -p "$dist/start.exe" | awk '/DLL Name:/ { print $3 }')

# The checkout, the build folder and the dependency prefix stay on this
# machine: a file naming them would differ from a build in another folder.
prefix=$(sed -n 's/^ORLAMO_WIN_DEPS:PATH=//p' "$build/CMakeCache.txt")
for folder in "$PWD" "$build" ${prefix:+"$prefix"}; do
  if naming=$(grep -r -l -a -F -- "$folder" "$dist"); then
    fail "files of the distributable folder name the build machine's folder $folder: $naming"
  fi
done

[[ -x $test_app ]] || fail "no test application at $test_app"
work=$(mktemp -d "${TMPDIR:-/tmp}/orlamo-dist-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
app="$work/Приложение Ё"
mkdir -p "$app"
cp -r "$dist/." "$app/"
cp "$test_app" "$app/Tresk.exe"

report=$work/report.json
export ORLAMO_TEST_APP_REPORT
ORLAMO_TEST_APP_REPORT=$("$wine_run" "$build" winepath -w "$report")
export ORLAMO_TEST_APP_MODE=window:200 ORLAMO_TEST_APP_LINGER_MS=1000
# With the status window on: the toolkit must come from the copied folder.
status=0
WINEDEBUG=+loaddll,+file "$wine_run" "$build" "$app/start.exe" --skip-update "один аргумент" "x y" \
  2>"$work/wine.err" || status=$?
((status == 0)) || fail "start.exe ended with status $status"

# Wine's loader trace writes each backslash twice: Z:\\tmp\\...\\tcl86.dll.
tag=$(basename "$work")
for dll in tcl86.dll tk86.dll; do
  grep -E "Loaded L\".*${tag}.*tcl.{2}bin.{2}${dll}\" at .*: native" "$work/wine.err" >/dev/null ||
    fail "$dll was not loaded from the application folder's tcl\\bin"
done

# The TLS library's configuration: none for a run that only hashes, and
# before TLS only OpenSSL's admin-only Windows default, never a path fixed at
# build time (which on a user's machine anyone may create). The update check
# against a closed port on 127.0.0.1 sets TLS up and then fails.
ORLAMO_TEST_APP_REPORT="$ORLAMO_TEST_APP_REPORT.tls" ORLAMO_TEST_APP_MODE=exit WINEDEBUG=+file "$wine_run" "$build" "$app/start.exe" --no-ui \
  --server-base-url https://127.0.0.1:1 2>"$work/wine-tls.err" || fail "the run with an update check failed"
if grep -E 'CreateFileW L".*\.cnf"' "$work/wine.err" >/dev/null; then
  fail "a run without TLS opened $(grep -m1 -E 'CreateFileW L".*\.cnf"' "$work/wine.err")"
fi
if grep -E 'CreateFileW L".*\.cnf"' "$work/wine-tls.err" | grep -vE 'L"C:.{1,2}Program Files.{1,2}Common Files.{1,2}SSL.{1,2}openssl\.cnf"' |
  grep -q .; then
  fail "TLS set-up opened $(grep -m1 -E 'CreateFileW L".*\.cnf"' "$work/wine-tls.err")"
fi

[[ -f $report ]] || fail "the application did not start (no report)"
python3 - "$report" <<'PY' || fail "the application's report is wrong: $(cat "$report")"
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
assert report["argv"][1:] == ["один аргумент", "x y"], report["argv"]
assert report["argv"][0].endswith("\\Приложение Ё\\Tresk.exe"), report["argv"][0]
assert report["env"].get("TRESKAPP_ENFORCE_START_LAUNCH") == "1", report["env"]
PY
echo "check-windows-dist: $dist works copied beside Tresk.exe"
