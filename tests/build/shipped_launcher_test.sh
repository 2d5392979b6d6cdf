#!/usr/bin/env bash
# The launcher as built names no folder of the build machine and carries the
# configured build-time values, with no development value left beside them.
# The values themselves are never printed: the key text is a secret.
#
#   shipped_launcher_test.sh [--values-only] LAUNCHER SOURCE_DIR BINARY_DIR [NAME CONFIGURED DEVELOPMENT]...
# --values-only leaves the folders unchecked (a sanitizer build, whose
# instrumentation records full source paths).
set -euo pipefail
folders=1
if [[ $1 == --values-only ]]; then
  folders=0
  shift
  echo "folders not checked: sanitizer builds record full source paths and never ship"
fi
launcher=$1 source_dir=$2 binary_dir=$3
shift 3

status=0
((folders)) || source_dir="" binary_dir=""
for folder in ${source_dir:+"$source_dir"} ${binary_dir:+"$binary_dir"}; do
  if grep -q -a -F -- "$folder" "$launcher"; then
    echo "$launcher names the build machine's folder $folder:" >&2
    strings -a "$launcher" | grep -F -- "$folder" | sort -u | head -n 5 >&2
    status=1
  fi
done
while (($# >= 3)); do
  name=$1 configured=$2 development=$3
  shift 3
  if ! grep -q -a -F -- "$configured" "$launcher"; then
    echo "$launcher lacks the configured $name" >&2
    status=1
  fi
  if [[ $configured != "$development" ]] && grep -q -a -F -- "$development" "$launcher"; then
    echo "$launcher still carries the development $name" >&2
    status=1
  fi
done
exit "$status"
