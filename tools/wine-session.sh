#!/usr/bin/env bash
# Runs a command with a Wine session of the build's own: a private prefix, one
# persistent wineserver started with every standard stream on /dev/null (its
# services would otherwise hold the caller's pipes open), then the command,
# then the server stopped by its pid.
#   tools/wine-session.sh [win32|win64] PREFIX COMMAND...
# The architecture (win32 when not given) picks the loader and the server; a
# prefix is made by one architecture and serves only that one. The command
# finds the loader in $WINE_LOADER.
#
# The command and every program it starts run without address-space
# randomisation (setarch -R; the personality is inherited). Debian's Wine has
# no preloader to reserve the addresses Windows fixes before anything else
# lands there, and the kernel starts the brk heap of the 64-bit loader (an
# executable at 0x7d000000) anywhere in the gigabyte above it: about once in
# 5,000 starts its 132 KiB cover the shared user data's place at 0x7ffe0000,
# and the program never runs ("failed to map the shared user data:
# c0000018", status 1, and under WINEDEBUG=-all not a word). Without
# randomisation the heap starts right after the loader, 48 MiB below.
set -euo pipefail
wine_arch=win32
case "${1:-}" in
  win32 | win64) wine_arch=$1 && shift ;;
esac
. "$(dirname "$0")/wine-arch.sh"
prefix=$(realpath -m "$1")
shift
# A 32-bit prefix that a 64-bit server once booted has become a 64-bit one
# and no 32-bit server accepts it again; it holds nothing but Wine's own
# files, so it is made anew.
if [ "$wine_arch" = win32 ] && [ -d "$prefix/drive_c/windows/syswow64" ]; then
  rm -rf "$prefix"
fi
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all

"$WINESERVER" -f -p </dev/null >/dev/null 2>&1 &
server=$!
stop() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap stop EXIT
setarch -R "$WINE_LOADER" wineboot -u </dev/null >/dev/null 2>&1
setarch -R "$@"
