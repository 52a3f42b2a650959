#!/bin/sh
# Runs one Windows program under Wine of the given architecture, in the
# prefix that the test run set up (tools/wine-session.sh starts its
# wineserver beforehand), without address-space randomisation, which now and
# then keeps a 64-bit program from starting (see tools/wine-session.sh).
#   cmake/wine-run.sh win32|win64 PROGRAM ARGS...
here=$(dirname "$0")
wine_arch=$1
shift
. "$here/../tools/wine-arch.sh"
export WINEDEBUG=-all
case "$wine_arch" in
  win64) : "${WINEPREFIX:=$here/../build/wineprefix64}" ;;
  *) : "${WINEPREFIX:=$here/../build/wineprefix}" ;;
esac
export WINEPREFIX
exec setarch -R "$WINE_LOADER" "$@"
