# Sourced by the Wine scripts: sets WINE_LOADER and WINESERVER for the
# architecture named in $wine_arch (win32 or win64). With both Wines
# installed the plain wineserver command starts the 64-bit server, under which the 32-bit loader
# boots a new prefix as a 64-bit one with a 32-bit side; naming the server of
# each architecture keeps a 32-bit prefix purely 32-bit.
case "$wine_arch" in
  win32) WINE_LOADER=/usr/lib/wine/wine WINESERVER=/usr/lib/wine/wineserver32 ;;
  win64) WINE_LOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64 ;;
  *) echo "wine: unknown architecture '$wine_arch' (win32 or win64)" >&2; exit 2 ;;
esac
export WINE_LOADER WINESERVER
