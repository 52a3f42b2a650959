#!/usr/bin/env bash
# Removes what `make install` wrote: every file and link of its manifest
# (paths with DESTDIR), then the folders that belong to vormex alone once
# they are empty, and last the manifest itself.
set -euo pipefail

manifest=${1:?usage: uninstall.sh MANIFEST}
if [ ! -f "$manifest" ]; then
  echo "uninstall: $manifest is missing: nothing was installed with make install" >&2
  exit 1
fi

status=0
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  if [ -e "$path" ] || [ -L "$path" ]; then
    rm -f -- "$path" || status=1
    echo "uninstall: removed $path"
  fi
done <"$manifest"

while IFS= read -r path || [ -n "$path" ]; do
  dir=$(dirname -- "$path")
  if [ "$(basename -- "$dir")" = vormex ] && [ -d "$dir" ]; then
    rmdir --ignore-fail-on-non-empty -- "$dir"
  fi
done <"$manifest"

if [ "$status" -eq 0 ]; then
  rm -f -- "$manifest"
fi
exit "$status"
