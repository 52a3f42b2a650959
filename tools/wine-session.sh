#!/usr/bin/env bash
# Runs a command with a Wine session of the build's own: a private prefix, one
# persistent wineserver started with every standard stream on /dev/null (its
# services would otherwise hold the caller's pipes open), then the command,
# then the server stopped by its pid.
#   tools/wine-session.sh PREFIX COMMAND...
set -euo pipefail
prefix=$(realpath -m "$1")
shift
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all

wineserver -f -p </dev/null >/dev/null 2>&1 &
server=$!
stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap stop EXIT
wineboot -u </dev/null >/dev/null 2>&1
"$@"
