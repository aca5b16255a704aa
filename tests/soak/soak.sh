#!/usr/bin/env bash
# The soak: CYCLES cycles of install, modify and uninstall of the Components
# setup file made by the builder (a suite of three products with a library,
# sources, demos and a 2.5 MB assembly, in a nested setup), on one host
# machine. Each run is killed (kill -9) at a random moment with probability
# 1/2 and then followed by the same run, which must succeed. After every
# step the files are checked byte for byte, with the installed-state keys,
# the uninstall entry and the assembly cache; after the uninstall and a
# restart nothing may be left (files, folders, keys, temporary files).
#
#   tests/soak/soak.sh BUILD SRC BACKEND [CYCLES [SEED]]   (default 100 cycles, seed from the clock)
#
# It prints one line per cycle and, at the end, the counts of runs, kills and
# each kind of inconsistency found (all must be 0).
set -u
build="$1" src="$2" backend="$3" cycles="${4:-100}" seed="${5:-$(date +%s)}"
if [ "$backend" != host ]; then
  echo "the soak kills host processes at random moments on a host machine"
  exit 77
fi
source "$src/tests/e2e/lib/host_tools.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
declare -A faults=()
fault() {  # KIND TEXT: one inconsistency
  faults[$1]=$(( ${faults[$1]:-0} + 1 ))
  failures=$((failures + 1))
  echo "  cycle $cycle: $1: $2"
}
fail() { echo "FAIL: $*"; exit 1; }
source "$src/tests/e2e/lib/machine.sh"
source "$src/tests/e2e/lib/components.sh"
machine_start
cd "$work"
components_setup setup 5 nested
setup="$work/setup.exe"
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Components 15.2'
copy_name=VantrelComponents-15.2.5.exe
D='C:\Program Files (x86)\Vantrel 15.2\Components\'
M='C:\Users\Public\Documents\Vantrel Demos 15.2\Components\'
hD="$(host_path "$D")" hM="$(host_path "$M")"
gac="$(host_path 'C:\Windows\Microsoft.NET\assembly\GAC_MSIL')"
RANDOM=$seed
runs=0 kills=0

# A run killed at a random moment with probability 1/2 (between 0 and 0.25 s
# after its start), then the same run again, which must succeed.
run_step() {  # WHAT ARGS...
  local what="$1" rc
  shift
  mkdir -p "$work/run"
  if [ $((RANDOM % 2)) -eq 0 ]; then
    (cd "$work/run" && exec "$build/bin/vtsetup" "$@" >output.txt 2>&1) &
    local pid=$! delay
    delay=$(printf '0.%03d' $((RANDOM % 250)))
    sleep "$delay"
    kill -9 "$pid" 2>/dev/null && kills=$((kills + 1))
    wait "$pid" 2>/dev/null
    runs=$((runs + 1))
  fi
  (cd "$work/run" && "$build/bin/vtsetup" "$@" >output.txt 2>&1)
  rc=$?
  runs=$((runs + 1))
  [ "$rc" -eq 0 ] || fault "exit-code" "$what: exit code $rc: $(head -c 300 "$work/run/output.txt")"
}

check_installed() {  # WHAT GROUP...: files, keys, entry and cache of an installation of these groups
  local what="$1"
  shift
  local out
  out="$( (check_files 5 "$hD" "$hM" "$@") 2>&1)" ||
    fault "files" "$what: the files are not those of: $*: $(printf '%s' "$out" | head -n 4 | tr '\n' ' ')"
  reg_value "$bundle_key" Incomplete >/dev/null && fault "unfinished-record" "$what: still marked incomplete"
  [ "$(reg_value "$bundle_key" RootDirectory)" = "$D" ] || fault "bundle-key" "$what: RootDirectory"
  [ "$(reg_value "$uninstall_key" UninstallString)" = "\"$D$copy_name\" /SKIPVERIFY" ] ||
    fault "uninstall-entry" "$what: UninstallString"
  local name
  for name in DisplayIcon DisplayName DisplayVersion Publisher; do
    reg_value "$uninstall_key" "$name" >/dev/null || fault "uninstall-entry" "$what: no $name"
  done
  [ -f "$hD/$copy_name" ] || fault "setup-copy" "$what: the setup copy is missing"
  local grid=no
  for g in "$@"; do [ "$g" = grid ] && grid=yes; done
  if [ "$grid" = yes ]; then
    reg_has "$bundle_key\\Grid" || fault "product-key" "$what: no key for Grid"
  else
    reg_has "$bundle_key\\Grid" && fault "product-key" "$what: a key for Grid"
  fi
  reg_has "$bundle_key\\Charts" || fault "product-key" "$what: no key for Charts"
  # The assemblies are the bundle's (every selection installs them).
  local assembly
  for assembly in Vantrel.Grid Vantrel.Charts Vantrel.Editors Vantrel.Data; do
    [ -n "$(find "$gac/$assembly" -name "$assembly.dll" 2>/dev/null)" ] ||
      fault "cache" "$what: $assembly is not in the assembly cache"
  done
}

check_removed() {  # WHAT
  machine_restart
  local what="$1"
  [ -e "$hD" ] && fault "files-left" "$what: $(cd "$hD" && find . -mindepth 1 | head -n 3 | tr '\n' ' ')"
  [ -e "$hM" ] && fault "files-left" "$what: the demos folder"
  reg_has 'SOFTWARE\Vantrel\Components' && fault "keys-left" "$what: the family key"
  reg_has "$uninstall_key" && fault "keys-left" "$what: the uninstall entry"
  local cached
  cached="$(find "$gac" -mindepth 1 -maxdepth 1 -name 'Vantrel.*' 2>/dev/null | head -n 3 | tr '\n' ' ')"
  [ -n "$cached" ] && fault "cache-left" "$what: $cached"
  "$host_bin/vtmachine" reg query --64 'SOFTWARE\Microsoft\Fusion\GACChangeNotification\Default' 2>/dev/null |
    grep -q 'Vantrel\.' && fault "cache-left" "$what: a change notification"
  [ -n "$(find "$VTSETUP_MACHINE/drive_c/Users/User/AppData/Local/Temp" -type f 2>/dev/null)" ] &&
    fault "temporary-files" "$what: files in the temporary folder"
  [ -n "$(find "$VTSETUP_MACHINE" -maxdepth 1 -name '*.tmp.*')" ] && fault "temporary-files" "$what: state leftovers"
  return 0
}

all=(common grid grid-src grid-demos charts charts-demos editors samples)
without_grid=(common charts charts-demos editors samples)
for cycle in $(seq 1 "$cycles"); do
  before=$failures
  run_step install "$setup" /Q /EULA:Accept
  check_installed install "${all[@]}"
  run_step modify "$setup" /Q /EULA:Accept Grid:no
  check_installed modify "${without_grid[@]}"
  run_step uninstall "$setup" /Q -U
  check_removed uninstall
  echo "cycle $cycle: $([ "$failures" -eq "$before" ] && echo ok || echo "$((failures - before)) fault(s)")"
done
echo "soak: seed $seed, $cycles cycles, $runs runs, $kills kills, $failures inconsistencies"
for kind in exit-code files unfinished-record bundle-key uninstall-entry setup-copy product-key cache files-left \
  keys-left cache-left temporary-files; do
  echo "  $kind: ${faults[$kind]:-0}"
done
[ "$failures" -eq 0 ]
