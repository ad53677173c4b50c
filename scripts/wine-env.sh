# Sourced by the test and demo scripts: a throwaway Wine prefix and its server.
#   wine_prefix_create DIR   makes a fresh win64 prefix in DIR and keeps its wineserver running
#   wine_prefix_destroy      ends every Wine process of that prefix and removes it
# Loaders by full path: with the 32-bit loader installed, /usr/bin/wine would pick it for
# everything. x86_64 programs run under $WINE64; i686 programs under $WINE32, as WOW64 processes
# of the same win64 prefix and server.
WINE64=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine
WINESERVER=/usr/lib/wine/wineserver64

wine_prefix_create() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEARCH=win64
  unset DISPLAY
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  "$WINE64" wineboot -i >/dev/null 2>&1
  "$WINESERVER" -w
  # A persistent server makes each test program start in a few milliseconds.
  "$WINESERVER" -p
  # Start the prefix's system processes (services.exe, ...) now, detached from our output:
  # started by the first test instead, they would inherit its pipes and ctest would wait on them.
  "$WINE64" cmd /c exit </dev/null >/dev/null 2>&1
}

wine_prefix_destroy() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
