# Sourced by the scripts that run Windows programs: the 64-bit Wine loader, a
# scratch prefix and home, no debug output, no desktop integration.
VT_WINE_ROOT="${VT_WINE_ROOT:-${TMPDIR:-/tmp}/vtsetup-wine}"
export WINEPREFIX="${VT_WINEPREFIX:-$VT_WINE_ROOT/prefix}"
export HOME="$VT_WINE_ROOT/home"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${VT_WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}"
VT_WINE64=/usr/lib/wine/wine64
VT_WINESERVER=/usr/lib/wine/wineserver
mkdir -p "$HOME" "$(dirname "$WINEPREFIX")"

# Creates the prefix once (two runs at once wait for each other).
vt_wine_prepare() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    (
      flock 9
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$VT_WINE64" wineboot -i >/dev/null 2>&1 || true
        "$VT_WINESERVER" -w || true
      fi
    ) 9>"$WINEPREFIX.lock"
  fi
}
