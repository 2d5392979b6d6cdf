#!/usr/bin/env bash
# The launcher as built names no folder of the build machine and carries the
# configured build-time values, with no development value left beside them.
# The values themselves are never printed: the key text is a secret.
#
#   shipped_launcher_test.sh LAUNCHER SOURCE_DIR BINARY_DIR [NAME CONFIGURED DEVELOPMENT]...
set -euo pipefail
launcher=$1 source_dir=$2 binary_dir=$3
shift 3

status=0
for folder in "$source_dir" "$binary_dir"; do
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
