# Sourced by the scripts that run a setup file under Wine with libraries
# planted beside it (after machine.sh, with work and a fail function set):
# the names of system libraries the loader would take from the program's
# folder, each a copy of tests/programs/planted_dll, which leaves the file
# NAME.loaded beside itself when its entry runs. The overrides make Wine
# prefer a native library, as Windows takes any file that is not a Known DLL.
#
#   planted_names                   the library names planted
#   plant_dlls DIR PLANTED.DLL      puts the copies into DIR, checks that the
#                                   library marks a load (loaded once by its
#                                   path) and switches Wine to prefer them
#   planted_marks DIR               prints the marks found in DIR (none: empty)
planted_names="mscoree.dll version.dll wininet.dll uxtheme.dll dwmapi.dll comctl32.dll"

plant_dlls() {
  local dir="$1" dll="$2" name
  [ -f "$dll" ] || fail "no planted library $dll"
  mkdir -p "$dir/control"
  # The control: loaded by its path (by the rundll32 of its machine: 014c
  # x86, 8664 x64), the library leaves its mark.
  local pe machine rundll=rundll32
  pe="$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')"
  machine="$(od -An -tx2 -j$((pe + 4)) -N2 "$dll" | tr -d ' ')"
  [ "$machine" = 014c ] && rundll='C:\windows\syswow64\rundll32.exe'
  cp "$dll" "$dir/control/marker.dll"
  (cd "$dir/control" && "$VT_WINE64" "$rundll" "$(win_path "$dir/control/marker.dll")",Nothing \
    </dev/null >/dev/null 2>&1)
  [ -f "$dir/control/marker.dll.loaded" ] || fail "the planted library leaves no mark when it is loaded"
  rm -rf "$dir/control"
  for name in $planted_names; do cp "$dll" "$dir/$name" || fail "cannot plant $name"; done
  # mscoree stays native only (the test runtime host in the system folder).
  local prefer="" base
  for name in $planted_names; do
    base="${name%.dll}"
    [ "$base" = mscoree ] || prefer="${prefer:+$prefer,}$base"
  done
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$prefer=n,b"
}

planted_marks() {
  find "$1" -maxdepth 1 -name '*.loaded' -printf '%f\n' | sort
}
