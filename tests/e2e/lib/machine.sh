# Sourced by the end-to-end scripts that install with the real program (after
# prologue.sh and host_tools.sh).
# It gives each script a machine of its own and the same few verbs on both
# backends:
#   host: a machine directory in $work, the program is vtsetup;
#   Wine: a copy of the .NET 4 test prefix in $work with its own wineserver,
#         the program is the setup file itself (made on the setup.exe of the
#         build; the runtime host library is $VT_TEST_MSCOREE when set).
#
#   machine_start               a fresh machine (call once)
#   run_setup FILE ARGS...      runs a setup file in $work/run; output in
#                               $work/run/output.txt; returns the exit code
#   run_parent OUT OPTIONS... -- FILE ARGS...
#                               the same under the pipe parent (tests/programs/
#                               pipe_parent), messages in OUT
#   host_path WINPATH           the host path of a path of the machine
#   win_path HOSTPATH           the Windows path of a host file (Z:\...)
#   reg_value KEY NAME          prints a value's data (32-bit integers in
#                               decimal); fails when it is missing
#   reg_has KEY                 whether a key exists
#   machine_restart             a restart: pending deletions are carried out
# Keys are below HKEY_LOCAL_MACHINE in the registry view of the shipping
# program, a 32-bit one (the x86_64 test build keeps to it as well).

machine_start() {
  if [ "$backend" = host ]; then
    export VTSETUP_MACHINE="$work/machine"
    "$host_bin/vtmachine" create >/dev/null || fail "vtmachine create"
    return
  fi
  local base
  base="$("$src/scripts/wine-dotnet-prefix.sh" "${VT_TEST_MSCOREE:-$build/test_mscoree/mscoree.dll}")" ||
    fail "no .NET 4 prefix"
  # A linked copy: Wine replaces its registry files by renaming new ones over
  # them, and the program only adds files, so the base prefix stays as it is.
  cp -al "$base" "$work/prefix" || fail "cannot copy the prefix"
  local f
  for f in "$base"/*.reg; do cp --remove-destination "$f" "$work/prefix/" || fail "cannot copy $f"; done
  export VT_WINEPREFIX="$work/prefix" VT_WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=n;mshtml=d"
  source "$src/scripts/wine-env.sh"
  "$VT_WINESERVER" -p 2>/dev/null || true
  "$VT_WINE64" wineboot </dev/null >/dev/null 2>&1 || true
  # The prologue's exit handler ends this machine's server before the work
  # folder (and so the prefix) goes; registered once however often the
  # script starts a machine.
  [ -n "${_machine_cleanup:-}" ] || { on_exit '"$VT_WINESERVER" -k 2>/dev/null'; _machine_cleanup=1; }
}

win_path() {
  if [ "$backend" = host ]; then
    "$host_bin/vtmachine" winpath "$1"
  else
    echo "Z:$1" | tr / '\\'
  fi
}

host_path() {
  if [ "$backend" = host ]; then
    "$host_bin/vtmachine" path "$1"
    return
  fi
  # Wine keeps names as created; the first components (users, Public, ...)
  # may differ in letter case from what the program was told, so each
  # component is looked up ignoring case.
  local rest="${1#?:}" path="$WINEPREFIX/drive_c" part found
  [ "${1:0:1}" = C ] || [ "${1:0:1}" = c ] || { echo "$1" | sed 's|^[Zz]:||' | tr '\\' /; return; }
  IFS='\' read -r -a parts <<< "${rest#\\}"
  for part in "${parts[@]}"; do
    [ -n "$part" ] || continue
    found="$(find "$path" -mindepth 1 -maxdepth 1 -iname "$part" -print -quit 2>/dev/null)"
    path="${found:-$path/$part}"
  done
  echo "$path"
}

run_setup() {
  local file="$1"
  shift
  mkdir -p "$work/run"
  if [ "$backend" = host ]; then
    (cd "$work/run" && "$build/bin/vtsetup" "$file" "$@" >output.txt 2>&1)
  else
    (cd "$work/run" && "$VT_WINE64" "$file" "$@" >output.txt 2>&1 </dev/null)
  fi
}

run_parent() {
  local out="$1" options=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  local file="$1"
  shift
  mkdir -p "$work/run"
  if [ "$backend" = host ]; then
    (cd "$work/run" && "$build/bin/pipe_parent" "${options[@]}" --out "$out" -- "$build/bin/vtsetup" "$file" "$@" \
      >output.txt 2>&1)
  else
    case "$file" in /*) file="$(win_path "$file")" ;; esac
    (cd "$work/run" && "$VT_WINE64" "$build/bin/pipe_parent.exe" "${options[@]}" --out "$(win_path "$out")" \
      -- "$file" "$@" >output.txt 2>&1 </dev/null)
  fi
}

reg_value() {
  if [ "$backend" = host ]; then
    "$host_bin/vtmachine" reg query "$1" "$2" 2>/dev/null
    return
  fi
  # reg prints "    NAME    REG_TYPE    DATA" (names here are plain words).
  local line type data
  line="$("$VT_WINE64" reg query "HKLM\\$1" /v "$2" /reg:32 2>/dev/null </dev/null | tr -d '\r' |
    sed -n "s/^[ \t]*$2[ \t]\{1,\}\(REG_[A-Z_]*\)[ \t]*/\1 /p" | head -n 1)"
  [ -n "$line" ] || return 1
  type="${line%% *}" data="${line#* }"
  [ "$type" = REG_DWORD ] && data=$((data))
  echo "$data"
}

reg_has() {
  if [ "$backend" = host ]; then
    "$host_bin/vtmachine" reg query "$1" >/dev/null 2>&1
  else
    "$VT_WINE64" reg query "HKLM\\$1" /reg:32 >/dev/null 2>&1 </dev/null
  fi
}

machine_restart() {
  if [ "$backend" = host ]; then
    "$host_bin/vtmachine" restart >/dev/null || fail "vtmachine restart"
  else
    "$VT_WINE64" wineboot -r </dev/null >/dev/null 2>&1 || fail "wineboot -r"
  fi
}
