#!/bin/sh
# Runs one Windows program under Wine, in the prefix that the test run set
# up (tools/wine-session.sh starts its wineserver beforehand).
export WINEDEBUG=-all
: "${WINEPREFIX:=$(dirname "$0")/../build/wineprefix}"
export WINEPREFIX
exec wine "$@"
