#!/usr/bin/env bash
# The main job: builds the program, the builder and the machine tool, makes
# the demo setup file (tools/demo: a suite of products in a nested setup),
# installs it quietly on a fresh host machine with the licence accepted, and
# shows what the installation left: the files, the registry keys, the
# uninstall entry and the end of the trace.
#   scripts/demo.sh [PRODUCT-ARGUMENTS...]   e.g. scripts/demo.sh Grid Demos:no
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh --host >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host --target vtsetup vtbuild vtmachine
bin="$root/build/host/bin"

work="$(mktemp -d "${TMPDIR:-/tmp}/vtsetup-demo.XXXXXX")"
export VTSETUP_MACHINE="$work/machine"
setup_file="$work/VantrelComponentsSetup.exe"
"$bin/vtbuild" tools/demo/manifest.json -o "$setup_file" >/dev/null
"$bin/vtmachine" create >/dev/null
machine() { "$bin/vtmachine" "$@"; }
section() { printf '\n== %s\n' "$*"; }
# A folder as an indented tree, with the size of each file.
tree() {
  (cd "$1" && find . -mindepth 1 -printf '%d\t%y\t%s\t%P\n' | LC_ALL=C sort -f -t $'\t' -k4) |
    awk -F '\t' '{ n = split($4, part, "/"); pad = sprintf("%" (2 * $1) "s", "")
                   if ($2 == "d") print pad part[n] "\\"; else printf "%s%s  (%d bytes)\n", pad, part[n], $3 }'
}

# A registry key: its values, then the keys below it, indented.
show_key() {  # KEY INDENT
  local line
  while IFS= read -r line; do
    case "$line" in
      *$'\t'*) echo "$2$line" ;;
      *\\) echo "$2${line%\\}\\"; show_key "$1\\${line%\\}" "$2  " ;;
    esac
  done < <(machine reg query "$1" 2>/dev/null)
}

section "quiet install on a fresh machine ($VTSETUP_MACHINE)"
echo "vtsetup $(basename "$setup_file") /Q /EULA:Accept $*"
set +e
(cd "$work" && "$bin/vtsetup" "$setup_file" /Q /EULA:Accept "$@")
rc=$?
set -e
[ -t 1 ] || echo "exit code $rc"   # on a terminal vtsetup says it

key='SOFTWARE\Vantrel\Components\v15.2'
uninstall='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Components 15.2'
install_dir="$(machine reg query "$key" RootDirectory 2>/dev/null || true)"
if [ -z "$install_dir" ]; then
  echo "nothing was installed"
  exit "$rc"
fi
log="$(machine path "$(machine reg query "$key" SetupFilePath)")"
log="${log%.*}.log"
demos_dir="$(tr -d '\r' < "$log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"

section "files in the installation folder $install_dir"
tree "$(machine path "$install_dir")"
section "files in the demos folder $demos_dir"
if [ -d "$(machine path "$demos_dir")" ]; then tree "$(machine path "$demos_dir")"; else echo "(none)"; fi
section "registry: HKEY_LOCAL_MACHINE\\$key (the installed state, one key per installed product)"
show_key "$key" ""
section "registry: HKEY_LOCAL_MACHINE\\$uninstall (Add/Remove Programs)"
show_key "$uninstall" ""
section "the last lines of the trace, $(machine winpath "$log")"
tr -d '\r' < "$log" | tail -n 25
exit "$rc"
