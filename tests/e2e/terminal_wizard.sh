#!/usr/bin/env bash
# The host's terminal wizard: `vtsetup SETUP-FILE` in tmux at 80x24, driven
# with keys as a person would, on one machine through a whole story:
#   1. without a terminal the run ends with exit code 6 and the reason;
#   2. Cancel on every page of a first installation changes nothing;
#   3. a full installation (all products; the log saved from the last page);
#   4. Cancel on every page of a modify changes nothing;
#   5. a modify that removes Charts; 6. a repair; 7. an uninstall;
#   8. a web setup whose download fails: the question after ten failures,
#      answered Retry (the download then succeeds) and Abort (nothing is
#      installed, the errors show), Escape and Ctrl-C during the progress;
#   9. a request to end the program (SIGTERM) and a terminal that hangs up
#      during the progress: the operation stops through the wizard's end.
# Cancel (Escape, Ctrl-C) asks first on every page; No is the default.
# Every page is captured as text (tmux capture-pane) and checked: no line
# reaches the last column (nothing cut off) and the page's texts are whole;
# the progress bar moves; files and registry are checked after each run.
# VT_WIZARD_PAGES=DIR keeps the captured pages.
# Under other backends: SKIP (the Windows face has its own test).
set -u
export LC_ALL=C.UTF-8
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # the terminal wizard is the host's face
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/range_server.sh"
sock="$work/tmux.sock"
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null
  # VT_WIZARD_PAGES=DIR keeps the captured pages (a test artefact).
  [ -n "${VT_WIZARD_PAGES:-}" ] && mkdir -p "$VT_WIZARD_PAGES" && cp "$work"/pages/*.txt "$VT_WIZARD_PAGES/" 2>/dev/null
  range_server_stop
}
on_exit cleanup
show_on_failure "$work/screen.txt" screen
show_on_failure "$work/run/stderr.txt" stderr 20
command -v tmux >/dev/null || fail "tmux is not installed (scripts/install-deps.sh)"
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
components_setup setup 5 nested
setup="$work/setup.exe"
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
mkdir -p "$work/run" "$work/pages"
printf 'set -g default-terminal screen\nset -g status off\n' > "$work/tmux.conf"

# --- Driving the wizard.
page_count=0
# start_wizard FILE: vtsetup FILE /DEBUG on a new 80x24 terminal.
start_wizard() {
  rm -f "$work/rc" "$work/run/setup_trace.log"
  # The shell outlives the program's end however it comes (an interrupt,
  # a hang-up) to write down its exit code.
  printf '#!/bin/sh\ntrap : INT HUP TERM\ncd %q || exit 99\nLANG=C.UTF-8 %q %q /DEBUG 2>%q\necho $? > %q.tmp && mv %q.tmp %q\n' \
    "$work/run" "$build/bin/vtsetup" "$1" "$work/run/stderr.txt" "$work/rc" "$work/rc" "$work/rc" \
    > "$work/launch.sh"
  tmux -S "$sock" -f "$work/tmux.conf" new-session -d -x 80 -y 24 -s wizard "sh $work/launch.sh" ||
    fail "tmux cannot start"
}
keys() { tmux -S "$sock" send-keys -t wizard "$@"; }
capture() { tmux -S "$sock" capture-pane -p -t wizard > "$work/screen.txt" 2>/dev/null; }
# The screen's text on one line, spaces collapsed (texts wrap on screen).
flat() { tr '\n' ' ' < "$1" | tr -s ' '; }
# wait_page TEXT [SECONDS]: waits until TEXT shows; checks the page and keeps
# it under pages/.
wait_page() {
  local text="$1" limit="${2:-10}" i
  for i in $(seq $((limit * 20))); do
    capture
    if flat "$work/screen.txt" | grep_q -F -- "$text"; then
      page_count=$((page_count + 1))
      cp "$work/screen.txt" "$work/pages/$(printf %02d "$page_count").txt"
      check_page "$work/screen.txt"
      return 0
    fi
    [ -f "$work/rc" ] && fail "the wizard ended (exit code $(cat "$work/rc")) before \"$text\" showed"
    sleep 0.05
  done
  fail "\"$text\" did not show"
}
# wait_match REGEX: waits until a line of the screen matches.
wait_match() {
  local i
  for i in $(seq 200); do
    capture
    grep -q -E -- "$1" "$work/screen.txt" && return 0
    sleep 0.05
  done
  fail "no line matches $1"
}
# No line of the page reaches the last of the 80 columns: the texts are
# wrapped, not cut.
check_page() {
  local line
  while IFS= read -r line; do
    [ "${#line}" -lt 80 ] || fail "a line reaches the edge of the terminal: $line"
  done < "$1"
}
# shows TEXT...: each text is whole on the screen shown last.
shows() {
  local text
  for text in "$@"; do flat "$work/screen.txt" | grep_q -F -- "$text" || fail "the page lacks \"$text\""; done
}
# wait_end [SECONDS]: the wizard's exit code in rc.
wait_end() {
  local i
  for i in $(seq $((${1:-20} * 20))); do
    if [ -f "$work/rc" ]; then
      rc="$(cat "$work/rc")"
      tmux -S "$sock" kill-server 2>/dev/null
      return 0
    fi
    sleep 0.05
  done
  capture
  fail "the wizard did not end"
}
expect_end() {  # WHAT
  wait_end
  [ "$rc" -eq 0 ] || fail "$1: exit code $rc"
}
# leave: Escape on a page before the progress asks first; Yes leaves.
leave() {
  keys Escape
  wait_page "Do you want to leave the setup?"
  shows "Nothing has been changed on this"
  shows "[ Yes ]" "[ No ]"
  keys y
}
# wizard_pid: the setup program's process (the child of the pane's shell).
wizard_pid() {
  local shell
  shell="$(tmux -S "$sock" display-message -p -t wizard '#{pane_pid}')" || return 1
  ps -o pid= --ppid "$shell" | tr -d ' ' | head -n 1
}

# The state of the machine a cancelled run must leave as it was: the
# registry and every file outside the program's own temporary files.
snapshot() {
  cp "$VTSETUP_MACHINE/registry.reg" "$work/$1.registry"
  find "$VTSETUP_MACHINE" -path '*/Temp' -prune -o -type f -newer "$work/tmux.conf" -printf '%P\n' | sort \
    > "$work/$1.files"
}
registry_unchanged() {  # WHAT
  cmp -s "$work/before.registry" "$work/after.registry" ||
    { diff "$work/before.registry" "$work/after.registry" | head -n 10; fail "$1 changed the registry"; }
}
unchanged() {  # WHAT
  snapshot after
  registry_unchanged "$1"
  cmp -s "$work/before.files" "$work/after.files" ||
    { diff "$work/before.files" "$work/after.files" | head -n 10; fail "$1 changed the files"; }
}

# ready_or_warned TEXT: waits for TEXT, going on past the warning about
# little free space that a nearly full drive of the test machine shows.
ready_or_warned() {
  local i
  for i in $(seq 200); do
    capture
    flat "$work/screen.txt" | grep_q -F -- "$1" && { wait_page "$1"; return 0; }
    if flat "$work/screen.txt" | grep_q -F "are free on this drive"; then
      keys Enter
      wait_page "$1"
      return 0
    fi
    sleep 0.05
  done
  fail "\"$1\" did not show"
}
welcome_text='Choose Next to continue, or Cancel to leave the setup without changing anything.'
# past_destination: Enter on the destination page, to the ready page.
past_destination() {
  keys Enter
  ready_or_warned "Setup is ready to install the products."
}
# to_page NAME: from the welcome page of a first installation to the page.
to_page() {
  wait_page "$welcome_text"
  [ "$1" = welcome ] && return
  keys Enter; wait_page "Choose the products to install."
  [ "$1" = products ] && return
  keys Enter; wait_page "Licence agreement: Vantrel Components"
  [ "$1" = licence ] && return
  keys Space Enter; wait_page "Destination folder"
  [ "$1" = destination ] && return
  past_destination
}

# --- 1. Without a terminal.
(cd "$work/run" && "$build/bin/vtsetup" "$setup" </dev/null >"$work/run/plain.txt" 2>&1); rc=$?
[ "$rc" -eq 6 ] || fail "without a terminal: exit code $rc, not 6"
grep -q -F 'Cannot initialize setup - standard input and output are not a terminal, so the wizard cannot be shown; run it with /Q for an unattended installation' \
  "$work/run/plain.txt" || fail "without a terminal: $(cat "$work/run/plain.txt")"

# --- The texts of the setup's language (1033 here) from its RCDATA 1033.
printf '\xEF\xBB\xBF# test texts\nwelcome.next=Press Enter to go on (texts of the setup file).\nbutton.next=Onward\n' \
  > "$work/texts-1033.txt"
sed "s|\"host\": true|\"host\": true, \"rcdata\": {\"1033\": \"$work/texts-1033.txt\"}|" "$work/setup.exe.json" \
  > "$work/texts.json"
"$host_bin/vtbuild" "$work/texts.json" -o "$work/texts.exe" >/dev/null 2>"$work/vtbuild.err" ||
  fail "builder: $(cat "$work/vtbuild.err")"
start_wizard "$work/texts.exe"
wait_page "Press Enter to go on (texts of the setup file)."
shows "[ Onward ]" "Version 15.2.5"
leave
expect_end "the setup's texts"
echo "terminal wizard: the setup's own texts passed"

# --- Small terminals: the page, its buttons and the help line each stay in
# their rows, whole, down to the smallest size the wizard draws (30x12).
# check_small W: no line reaches the last column; the help line names its
# keys and holds no button; the buttons' row ends with a whole Cancel; the
# hints about more lines (when shown) are whole.
check_small() {
  local w="$1" line help buttons hints
  while IFS= read -r line; do
    [ "${#line}" -lt "$w" ] || fail "at $w columns a line reaches the edge: $line"
  done < "$work/screen.txt"
  help="$(tail -n 1 "$work/screen.txt")"
  buttons="$(tail -n 2 "$work/screen.txt" | head -n 1)"
  hints="$(tail -n 3 "$work/screen.txt" | head -n 1)"
  case "$help" in *"Enter"*"Esc"*) ;; *) fail "at $w columns the help line is cut: $help" ;; esac
  case "$help" in *"["*|*"]"*) fail "at $w columns a button spills into the help line: $help" ;; esac
  case "$buttons" in *"Cancel ]"|*"[Cancel]") ;; *) fail "at $w columns Cancel is not whole: $buttons" ;; esac
  case "$hints" in
    *"^ more"*"v more"*) [[ "$hints" == *"(PgUp) "*"v more"*"(PgDn)" ]] || fail "at $w columns the hints overlap: $hints" ;;
    *"^ more"*) [[ "$hints" == *"(PgUp)" ]] || fail "at $w columns the hint is cut: $hints" ;;
    *"v more"*) [[ "$hints" == *"(PgDn)" ]] || fail "at $w columns the hint is cut: $hints" ;;
  esac
}
start_wizard "$setup"
wait_page "$welcome_text"
keys Enter
wait_page "Choose the products to install."
for size in 30x12 35x12 40x12 41x12 50x12 66x12 67x12; do
  tmux -S "$sock" resize-window -t wizard -x "${size%x*}" -y "${size#*x}"
  keys Home  # the list from its top: more below
  sleep 0.3; capture
  grep_q -F "more" < "$work/screen.txt" || fail "at $size the products page does not say there is more"
  check_small "${size%x*}"
  keys Down Down Down Down  # the list scrolled: more above and below
  sleep 0.3; capture
  check_small "${size%x*}"
  cp "$work/screen.txt" "$work/pages/small-$size.txt"
done
tmux -S "$sock" resize-window -t wizard -x 80 -y 24
wait_match 'Choose the products to install'
leave
expect_end "small terminals"
echo "terminal wizard: small terminals passed"

# --- 2. Cancel on every page of a first installation.
snapshot before
for page in welcome products licence destination checks; do
  start_wizard "$setup"
  to_page "$page"
  # Ctrl-C asks as Escape does; Enter is No, the default: the page stays.
  keys C-c
  wait_page "Do you want to leave the setup?"
  keys Enter
  sleep 0.3
  capture
  flat "$work/screen.txt" | grep_q -F "Do you want to leave the setup?" && fail "Enter did not close the question"
  [ -f "$work/rc" ] && fail "Ctrl-C on the $page page ended the wizard (exit code $(cat "$work/rc"))"
  leave
  expect_end "Cancel on the $page page"
  unchanged "Cancel on the $page page"
  reg_has "$bundle_key" && fail "Cancel on the $page page: the bundle is registered"
done
echo "terminal wizard: cancel before installing passed"

# --- 3. A full installation.
start_wizard "$setup"
wait_page "$welcome_text"
# A suite of several products: the page names them, not the setup program.
shows "Welcome to the setup" "This setup holds: Vantrel Charts, Vantrel Editors, Vantrel Grid" "Version 15.2.5" \
  "What's new in this version:"
flat "$work/screen.txt" | grep_q -F "setup of Vantrel .NET Installer" && fail "the welcome page names the setup program as a product"
keys Enter
wait_page "Choose the products to install."
shows "[x] Vantrel Grid" "[x] Vantrel Charts" "[x] Vantrel Editors" "[x] Install the demos" "[x] Install the source code"
keys Enter
wait_page "Licence agreement: Vantrel Components"
shows "I accept the terms of the licence agreement" "Licence agreement for:"
keys Enter  # nothing: the licence is not accepted yet
sleep 0.3
capture; shows "Licence agreement: Vantrel Components"
# A larger terminal is used whole, and the page is drawn again at 80x24.
tmux -S "$sock" resize-window -t wizard -x 100 -y 30
wait_match '^ -{98}$'
tmux -S "$sock" resize-window -t wizard -x 80 -y 24
wait_match '^ -{78}$'
keys Space
wait_page "[x] I accept"
keys Enter
wait_page "Destination folder"
shows 'C:\Program Files (x86)\Vantrel 15.2\Components'
# The folder typed in: a relative one is refused with the reason.
keys -N 60 BSpace
keys -l 'Vantrel Wizard'
keys Enter
wait_page "Type a full path, such as C:\Program Files\Vantrel."
# Folders that cannot be used, each with its reason on the page.
keys Home
keys -l 'C:\Van|'
keys Enter
wait_page "A folder name cannot hold any of these characters"
shows "Destination folder" 'C:\Van|Vantrel Wizard'
keys End
keys -N 60 BSpace
keys -l 'Q:\Vantrel Wizard'
keys Enter
wait_page "The drive Q: does not exist on this computer."
keys End
keys -N 60 BSpace
keys -l 'C:\Vantrel Wizard'
keys Enter
# A drive with little free space warns once for the folder; Enter goes on.
ready_or_warned "Setup is ready to install the products."
shows "Products: Vantrel Charts, Vantrel Editors, Vantrel Grid" 'Folder: C:\Vantrel Wizard'
keys Enter
wait_page "The products were installed." 30
shows "The products were installed." "Getting started:" "Save log..."
keys s
wait_page "Save the log as:"
saved="$(sed -n 's/.*\[\(C:[^]_]*\.log\)_*\].*/\1/p' "$work/screen.txt")"
keys Enter
wait_page "The log was saved to"
keys Enter
wait_page "The products were installed."
keys Enter
expect_end "install"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "install: nothing registered"
[ "${D%\\}" = 'C:\Vantrel Wizard' ] || fail "install: installed into $D, not the folder typed in"
M="$(tr -d '\r' < "$work/run/setup_trace.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
hD="$(host_path "$D")" hM="$(host_path "$M")"
check_files 5 "$hD" "$hM" common grid grid-src grid-demos charts charts-demos editors samples
[ -n "$saved" ] && grep -q 'Install complete' "$(host_path "$saved")" || fail "the saved log: $saved"
echo "terminal wizard: install passed"

# --- 4. Cancel on every page of a modify.
snapshot before
for page in operation products licence checks; do
  start_wizard "$setup"
  wait_page "$welcome_text"
  keys Enter; wait_page "What do you want to do?"
  if [ "$page" != operation ]; then
    keys Enter; wait_page "Choose the products to install."
    if [ "$page" != products ]; then
      keys Enter; wait_page "Licence agreement: Vantrel Components"
      if [ "$page" != licence ]; then keys Space Enter; wait_page "Setup is ready to change the installed products."; fi
    fi
  fi
  leave
  expect_end "Cancel on the $page page of a modify"
  unchanged "Cancel on the $page page of a modify"
done
echo "terminal wizard: cancel before a modify passed"

# --- 5. Modify: Charts goes.
start_wizard "$setup"
wait_page "$welcome_text"
keys Enter
wait_page "What do you want to do?"
shows "(*) Modify: add or remove products" "( ) Repair" "( ) Remove"
keys Enter
wait_page "Choose the products to install."
shows "[x] Vantrel Grid (installed)"
keys Space  # the first entry
wait_page "[ ] Vantrel Charts (installed)"
keys Enter
wait_page "Licence agreement: Vantrel Components"
keys Space Enter
wait_page "Setup is ready to change the installed products."
shows "To keep: Vantrel Editors, Vantrel Grid" "To remove: Vantrel Charts"
keys Enter
wait_page "The installed products were changed." 30
keys Enter
expect_end "modify"
check_files 5 "$hD" "$hM" common grid grid-src grid-demos editors samples
reg_has "$bundle_key\\Charts" && fail "modify: Charts is still registered"
echo "terminal wizard: modify passed"

# --- 6. Repair: a deleted file comes back.
rm "$hD/Support/Grid/ReadMe.txt"
start_wizard "$setup"
wait_page "$welcome_text"
keys Enter
wait_page "What do you want to do?"
keys Down  # the option the arrows reach is the one chosen
wait_page "(*) Repair"
keys Enter
wait_page "Setup is ready to repair the installed products."
keys r  # the underlined letter of "Repair"
wait_page "The installed products were repaired." 30
keys Enter
expect_end "repair"
check_files 5 "$hD" "$hM" common grid grid-src grid-demos editors samples
echo "terminal wizard: repair passed"

# --- 7. Uninstall.
start_wizard "$setup"
wait_page "$welcome_text"
keys Enter
wait_page "What do you want to do?"
keys Down Down Enter  # Enter goes on with the option highlighted
wait_page "Setup is ready to remove the installed products."
shows "To remove: Vantrel Editors, Vantrel Grid"
keys Enter
wait_page "The products were removed." 30
shows "Save log..."
keys Enter
expect_end "uninstall"
reg_has "$bundle_key" && fail "uninstall: the bundle is still registered"
[ -n "$(find "$hD" -type f 2>/dev/null)" ] && fail "uninstall: files left in $hD"
echo "terminal wizard: uninstall passed"

# watch_progress: captures the progress page as fast as it changes until the
# last page shows; its bars must have moved: two fillings at least of one of
# them, one of them partly filled.
watch_progress() {
  : > "$work/progress.txt"
  : > "$work/overall.txt"
  local i
  for i in $(seq 1500); do
    capture
    flat "$work/screen.txt" | grep_q -F "Setup complete" && break
    grep -n -o '\[#*\.*\]' "$work/screen.txt" >> "$work/progress.txt"
    # The overall bar's words while the data is still arriving.
    local overall downloaded
    overall="$(flat "$work/screen.txt" | grep -o 'Progress: [0-9]*%' | head -n 1)"
    downloaded="$(flat "$work/screen.txt" | grep -o 'Downloading [0-9.]* of [0-9.]* MB' | head -n 1)"
    if [ -n "$overall" ] && [ -n "$downloaded" ]; then
      set -- $downloaded
      [ "$2" != "$4" ] && echo "$overall" >> "$work/overall.txt"
    fi
    [ -f "$work/rc" ] && fail "the wizard ended during the progress"
    sleep 0.02
  done
  local distinct
  distinct="$(sort -u "$work/progress.txt" | cut -d: -f1 | uniq -c | sort -rn | awk 'NR == 1 { print $1 }')"
  [ "${distinct:-0}" -ge 2 ] || fail "the progress bars did not move: $(sort -u "$work/progress.txt" | tr '\n' ' ')"
  grep -q ':\[##*\.\.*\]$' "$work/progress.txt" || fail "no partly filled bar was seen"
  echo "terminal wizard: a progress bar showed $distinct fillings"
}

# --- 8. A web setup whose download fails.
components_config 5 "$(find "$work/payload-5" -type f | wc -l)" > "$work/components-5.xml"
build_setup "$work/data-setup.exe" "{\"type\": \"archive\", \"tree\": \"$work/payload-5\", \"saveAs\": \"$work/data.7z\"},
  {\"type\": \"config\", \"file\": \"$work/components-5.xml\"}"
start_server() {  # FAULT...: the range server serving the data file, and a web setup that names it
  range_server_start "$work/data.7z" "" "$@"
  build_setup "$work/web.exe" "{\"type\": \"web\", \"file\": \"$work/data.7z\", \"archiveOffset\": 0,
    \"url\": \"http://127.0.0.1:$port/Install-15.2.5-Plexora.aspx\", \"fileName\": \"VantrelComponents-15.2.5.exe\"},
    {\"type\": \"config\", \"file\": \"$work/components-5.xml\"}"
}
retry_text="The download failed several times."

# Escape during the progress: asked first; Yes ends the run cleanly.
start_server --default 500
snapshot before
start_wizard "$work/web.exe"
to_page checks
keys Enter
wait_page "Downloading"
keys Escape
wait_page "Do you want to stop the setup?"
shows "run the setup again;"
keys Enter  # No, the default: it goes on
sleep 0.3
capture
flat "$work/screen.txt" | grep_q -F "Do you want to stop the setup?" && fail "Enter did not close the question"
[ -f "$work/rc" ] && fail "Enter on the stop question ended the wizard"
keys C-c  # as Escape
wait_page "Do you want to stop the setup?"
keys n
sleep 0.3
capture
flat "$work/screen.txt" | grep_q -F "Do you want to stop the setup?" && fail "No did not close the question"
keys Escape
wait_page "Do you want to stop the setup?"
keys y
wait_end 15
[ "$rc" -eq 0 ] || fail "Escape during the progress: exit code $rc"
grep -q -F 'Installation Aborted' "$work/run/setup_trace.log" || fail "Escape during the progress: no Installation Aborted"
# The installation is recorded as begun and unfinished, for a later run to
# finish or remove what the stopped one wrote; no product is recorded.
[ "$(reg_value "$bundle_key" Incomplete)" = 1 ] || fail "Escape during the progress: not recorded as unfinished"
reg_has "$bundle_key\\Grid" && fail "Escape during the progress: a product is registered"
# The next runs start from a machine without it.
cp "$work/before.registry" "$VTSETUP_MACHINE/registry.reg"
echo "terminal wizard: cancel during the progress passed"

# Ten failures, then the question: Abort ends the operation with its errors.
start_wizard "$work/web.exe"
to_page checks
keys Enter
wait_page "$retry_text" 40
shows "[ Retry ]" "[ Abort ]"
keys a
wait_page "Setup did not complete" 20
shows "Setup ended with these errors:"
keys Enter
expect_end "Abort"
[ "$(reg_value "$bundle_key" Incomplete)" = 1 ] || fail "Abort: not recorded as unfinished"
reg_has "$bundle_key\\Grid" && fail "Abort: a product is registered"
cp "$work/before.registry" "$VTSETUP_MACHINE/registry.reg"
echo "terminal wizard: the download's question answered Abort passed"

# Ten failures, then the question: Retry, and the download succeeds. The
# server then sends slowly (a pause before every 64 KiB), so the progress
# page lasts a few seconds whatever the speed of the machine, and its bar is
# watched moving.
start_server 500 500 500 500 500 500 500 500 500 500 --default slow:60
start_wizard "$work/web.exe"
to_page checks
keys Enter
wait_page "$retry_text" 40
keys Enter  # Retry, the first answer
watch_progress
# The download is part of the whole: the overall bar moves while it runs.
overall_seen="$(sort -u "$work/overall.txt" | wc -l)"
[ "$overall_seen" -ge 2 ] || fail "the overall progress stood still during the download: $(sort -u "$work/overall.txt" | tr '\n' ' ')"
echo "terminal wizard: the overall bar showed $overall_seen values during the download"
wait_page "The products were installed." 60
keys Enter
expect_end "Retry"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "Retry: nothing installed"
M="$(tr -d '\r' < "$work/run/setup_trace.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
check_files 5 "$(host_path "$D")" "$(host_path "$M")" common grid grid-src grid-demos charts charts-demos editors samples
echo "terminal wizard: the download's question answered Retry passed"

# --- 9. An end request and a hang-up during a slow download (a repair): the wizard
# ends through its flow, which stops the operation; the trace is whole.
for how in TERM HUP; do
  start_server --default slow:200
  snapshot before
  # The products are installed now: a repair, which downloads them again.
  start_wizard "$work/web.exe"
  wait_page "$welcome_text"
  keys Enter; wait_page "What do you want to do?"
  keys Down; wait_page "(*) Repair"
  keys Enter; wait_page "Setup is ready to repair the installed products."
  keys Enter
  wait_page "Downloading"
  if [ "$how" = TERM ]; then
    pid="$(wizard_pid)" && [ -n "$pid" ] || fail "SIGTERM: the setup program's process is not found"
    kill -TERM "$pid"
  else
    # Closing the terminal: its programs get SIGHUP and the input goes.
    tmux -S "$sock" kill-server
  fi
  wait_end 20
  [ "$rc" -eq 0 ] || fail "SIG$how during the progress: exit code $rc"
  log="$(tr -d '\r' < "$work/run/setup_trace.log")"
  grep -q -F 'Installation Aborted' <<< "$log" || fail "SIG$how during the progress: no Installation Aborted in the trace"
  # In order: the wizard's end reports the abort, then stops the operation.
  grep -F -e 'Installation Aborted' -e '==[Terminate]==' <<< "$log" | sed 's/.*==\[Terminate\]=.*/Terminate/' |
    tr '\n' ' ' | grep_q -x 'Installation Aborted Terminate ' ||
    fail "SIG$how during the progress: not ended through the wizard's end: $(grep -n -e Abort -e Terminate <<< "$log")"
  snapshot after
  # A repair stopped in its file step leaves the installation recorded as
  # begun and not finished (for the next run to finish), and nothing else.
  grep -v -x '"Incomplete"=dword:1' "$work/after.registry" > "$work/after.registry.tmp" || true
  grep -v -x '"Incomplete"=dword:1' "$work/before.registry" > "$work/before.registry.tmp" || true
  mv "$work/after.registry.tmp" "$work/after.registry"
  mv "$work/before.registry.tmp" "$work/before.registry"
  registry_unchanged "SIG$how during the progress"
  range_server_stop
  echo "terminal wizard: SIG$how during the progress passed"
done
range_server_stop
echo "terminal wizard: ok"
