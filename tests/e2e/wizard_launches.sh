#!/usr/bin/env bash
# What the wizard's last page starts runs as the user of the desktop, never
# with the setup's administrator rights: the host's terminal wizard (in
# tmux) installs a Components setup whose demo program is a host script, and
# on its last page the demo is chosen, the getting-started link opened and
# Finish pressed.
#   1. The machine's desktop shell takes them: the machine records both as
#      started through the desktop's shell ("desktop" in shell.txt, nothing
#      opened with the setup's own rights), and the demo runs.
#   2. The desktop shell fails (profile desktop_shell=failing): nothing is
#      started; the page shows the address to open in a browser, and the
#      demo's name with its folder; the trace has the failing call with its
#      code.
# Under other backends: SKIP (the Windows side is the platform test
# Win32DesktopStart under Wine).
set -u
export LC_ALL=C.UTF-8
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # the terminal wizard is the host's face
source "$(dirname "$0")/lib/host_tools.sh"
sock="$work/tmux.sock"
on_exit 'tmux -S "$sock" kill-server 2>/dev/null'
show_on_failure "$work/screen.txt" screen
show_on_failure "$work/run/stderr.txt" stderr 20
show_on_failure "$work/run/setup_trace.log" trace 30
command -v tmux >/dev/null || fail "tmux is not installed (scripts/install-deps.sh)"
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
mkdir -p "$work/run"
printf 'set -g default-terminal screen\nset -g status off\n' > "$work/tmux.conf"

# The Components setup with a demo program: the bundle's demos live in its
# "Grid" folder, and the main product names the program below Demos (a
# registration of no kind, which the steps leave alone; the builder, which
# refuses such a registration as a likely mistake, is told not to check).
marker="$work/demo-started.txt"
components_payload "$work/payload" 5
mkdir -p "$work/payload/Grid/Demos/Bin"
printf '#!/bin/sh\necho started >> %q\n' "$marker" > "$work/payload/Grid/Demos/Bin/GridDemo.exe"
components_config 5 "$(find "$work/payload" -type f | wc -l)" |
  sed -e 's|<Suite>true</Suite><VSRegistration>|<Suite>true</Suite><DemosName>Grid</DemosName><VSRegistration>|' \
      -e 's|<Product Name="Components" AddToolBoxIcons="false" ID="100">|&<Registrations><Registration RegistrationType="Demo" FileName="Grid\\Demos\\Bin\\GridDemo.exe" /></Registrations>|' \
  > "$work/components.xml"
grep -q 'DemosName>Grid</DemosName><VSRegistration' "$work/components.xml" &&
  grep -q 'FileName="Grid\\Demos\\Bin\\GridDemo.exe"' "$work/components.xml" || fail "the configuration was not changed"
build_setup "$work/setup.exe" "{\"type\": \"archive\", \"tree\": \"$work/payload\"}, {\"type\": \"config\", \"file\": \"$work/components.xml\", \"check\": false}"

start_wizard() {
  rm -f "$work/rc" "$work/run/setup_trace.log"
  printf '#!/bin/sh\ncd %q || exit 99\nLANG=C.UTF-8 %q %q /DEBUG 2>%q\necho $? > %q.tmp && mv %q.tmp %q\n' \
    "$work/run" "$build/bin/vtsetup" "$1" "$work/run/stderr.txt" "$work/rc" "$work/rc" "$work/rc" \
    > "$work/launch.sh"
  tmux -S "$sock" -f "$work/tmux.conf" new-session -d -x 80 -y 24 -s wizard "sh $work/launch.sh" ||
    fail "tmux cannot start"
}
keys() { tmux -S "$sock" send-keys -t wizard "$@"; }
capture() { tmux -S "$sock" capture-pane -p -t wizard > "$work/screen.txt" 2>/dev/null; }
# The screen's text on one line, spaces collapsed (texts wrap on screen);
# while a question is open, the question's text alone (inside its frame).
flat() {
  if grep -q '│' "$work/screen.txt"; then
    sed -n 's/^[^│]*│\(.*\)│[^│]*$/\1/p' "$work/screen.txt"
  else
    cat "$work/screen.txt"
  fi | tr '\n' ' ' | tr -s ' '
}
wait_page() {  # TEXT [SECONDS]
  local i
  for i in $(seq $((${2:-10} * 20))); do
    capture
    flat | grep_q -F -- "$1" && return 0
    [ -f "$work/rc" ] && fail "the wizard ended (exit code $(cat "$work/rc")) before \"$1\" showed"
    sleep 0.05
  done
  fail "\"$1\" did not show"
}
wait_end() {
  local i
  for i in $(seq 400); do
    if [ -f "$work/rc" ]; then
      tmux -S "$sock" kill-server 2>/dev/null
      [ "$(cat "$work/rc")" -eq 0 ] || fail "$1: exit code $(cat "$work/rc")"
      return 0
    fi
    sleep 0.05
  done
  fail "$1: the wizard did not end"
}
# install_to_last_page: through the pages of a first installation to its end.
install_to_last_page() {
  start_wizard "$work/setup.exe"
  wait_page "Choose Next to continue"
  keys Enter; wait_page "Choose the products to install."
  keys Enter; wait_page "Licence agreement: Vantrel Components"
  keys Space Enter; wait_page "Destination folder"
  keys Enter
  # A drive with less free space than the setup wants (the test machine's
  # drive is the host's file system) warns once; Enter again goes on.
  local i
  for i in $(seq 200); do
    capture
    flat | grep_q -F "Setup is ready to install the products." && break
    if flat | grep_q -F "GB are free on this drive"; then keys Enter; break; fi
    sleep 0.05
  done
  wait_page "Setup is ready to install the products."
  keys Enter; wait_page "The products were installed." 60
  flat | grep_q -F "[ ] Run the demo: Components" || fail "the last page offers no demo"
}
demos_folder() { tr -d '\r' < "$work/run/setup_trace.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1; }
get_started='https://www.vantrel.com/get-started'

# --- 1. The desktop's shell starts the demo and opens the link.
machine_start
install_to_last_page
keys Space      # the demo
keys Tab Enter  # the getting-started link
sleep 0.3
keys Tab Enter  # Finish
wait_end "the run whose demo starts"
demo="$(demos_folder)Grid\\Bin\\GridDemo.exe"
printf 'desktop\t%s\ndesktop\t%s\n' "$get_started" "$demo" > "$work/expected.txt"
cmp -s "$work/expected.txt" "$VTSETUP_MACHINE/shell.txt" ||
  fail "the shell was asked: $(cat "$VTSETUP_MACHINE/shell.txt" 2>&1), not: $(cat "$work/expected.txt")"
for i in $(seq 100); do [ -s "$marker" ] && break; sleep 0.05; done
[ -s "$marker" ] || fail "the demo did not run"
grep -q -F "Opened as the desktop user: $demo" "$work/run/setup_trace.log" || fail "the trace lacks the demo's start"
echo "wizard launches: started as the desktop user passed"

# --- 2. The desktop's shell fails: nothing starts, the page says where it is.
rm -rf "$work/machine" "$marker"
machine_start
"$host_bin/vtmachine" set desktop_shell=failing >/dev/null || fail "vtmachine set desktop_shell=failing"
install_to_last_page
keys Space
keys Tab Enter
wait_page "The address could not be opened here. Open it in a browser: $get_started"
keys Enter
sleep 0.3
keys Tab Enter
folder="$(demos_folder)Grid\\Bin\\"
wait_page "GridDemo.exe was not started: setup could not start it as the user of this desktop"
wait_page "Start it yourself from its folder: $folder"
[ ! -f "$work/rc" ] || fail "the wizard ended before its words were read"
keys Enter
wait_end "the run whose demo cannot start"
[ ! -s "$VTSETUP_MACHINE/shell.txt" ] || fail "the shell was asked: $(cat "$VTSETUP_MACHINE/shell.txt")"
sleep 0.3
[ ! -e "$marker" ] || fail "the demo ran although it could not be started as the desktop user"
trace="$(tr -d '\r' < "$work/run/setup_trace.log")"
grep_q -F 'IShellDispatch2.ShellExecute calling failed - -2147467259' <<<"$trace" ||
  fail "the trace lacks the failing call"
grep_q -F "Not started, since it cannot be started as the desktop user: ${folder}GridDemo.exe" <<<"$trace" ||
  fail "the trace lacks the demo that was not started"
echo "wizard launches: a desktop shell that fails passed"
