#!/usr/bin/env bash
# The native wizard's window under Wine on a virtual X display (Xvfb; there
# is no window manager, so the pictures are of the wizard's own window).
# tests/programs/native_wizard: wizard_pages shows a sample page of every
# kind; wizard_driver, a second program in the same Wine machine, drives it
# as a person would and takes the pictures.
#
#   1. At 96 and at 144 DPI (Wine's LogPixels): every page is shown, its
#      picture kept, and no control's text is cut off nor any control outside
#      the window. On the way: Enter is Next, an option and a check box are
#      chosen, an entry toggled and Back shows it kept, the licence's Next
#      waits for the acceptance, the field takes a folder, Alt+B is Back, a
#      question is answered inside the window (Retry), Escape asks to cancel
#      and No goes on; the last page's Close ends the program with 0. The
#      inputs the program received are checked line by line.
#   2. Cancel by Escape, and by closing the window: the question, Yes, the
#      program ends with 2.
#   3. The real program with a builder-made setup file (no wizard assembly:
#      the native wizard): Cancel on every page before the progress leaves
#      nothing installed; an install (pictures of its pages, the log saved
#      from its last page), a modify that removes Charts, a repair that puts
#      back a deleted file and an uninstall, files and registry checked after
#      each; a web setup whose download keeps failing: Cancel during the
#      progress (No goes on, Yes ends it), the question after ten failures
#      answered Abort (the errors show) and Retry (the install completes).
# The pictures stay in BUILD/artefacts/native_wizard/ (the script prints
# where). On the host backend there are no windows: the script is skipped.
source "$(dirname "$0")/lib/prologue.sh"
only_backend win32   # the native wizard is a Windows window
xvfb_pid=""
pages_pid=""
cleanup() {
  [ -n "$pages_pid" ] && kill "$pages_pid" 2>/dev/null
  [ -n "${VT_WINESERVER:-}" ] && "$VT_WINESERVER" -k 2>/dev/null
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
}
on_exit cleanup
show_on_failure "$work/events.txt" "wizard input" 30
show_on_failure "$work/driver.txt" driver 30
pages="$build/bin/wizard_pages.exe" driver="$build/bin/wizard_driver.exe"
[ -f "$pages" ] && [ -f "$driver" ] || fail "no wizard_pages.exe / wizard_driver.exe in $build/bin"
command -v Xvfb >/dev/null || fail "no Xvfb (scripts/install-deps.sh installs xvfb)"
artefacts="$build/artefacts/native_wizard"
rm -rf "$artefacts"
mkdir -p "$artefacts"

# A display of our own: Xvfb picks a free number and writes it.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for i in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

# A Wine machine of this script's own.
source "$(dirname "$0")/lib/machine.sh"
machine_start

# start_pages: the page program, its inputs in events.txt.
start_pages() {
  rm -f "$work/events.txt"
  "$VT_WINE64" "$pages" "Z:$(echo "$work/events.txt" | tr / '\\')" >"$work/pages.txt" 2>&1 </dev/null &
  pages_pid=$!
}
# drive STEP...: the driver's steps (its output in driver.txt).
drive() {
  timeout 300 "$VT_WINE64" "$driver" "$@" >"$work/driver.txt" 2>&1 </dev/null ||
    fail "driver: $(grep FAIL "$work/driver.txt" | head -n 20)"
}
# pages_exit CODE: the page program ended with CODE.
pages_exit() {
  local i
  for i in $(seq 100); do kill -0 "$pages_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pages_pid"
  local rc=$?
  pages_pid=""
  [ "$rc" -eq "$1" ] || fail "the page program ended with $rc, not $1"
}
# events_are LINE...: the inputs received, exactly these lines in this order.
events_are() {
  local expected
  expected="$(printf '%s\n' "$@")"
  [ "$(tr -d '\r' < "$work/events.txt")" = "$expected" ] ||
    fail "the inputs differ: $(diff <(printf '%s\n' "$@") <(tr -d '\r' < "$work/events.txt") | head -n 20)"
}

welcome="Welcome to Vantrel Components 15.2" operation="Vantrel Components 15.2 is installed"
products="Choose the products" licence="Licence agreement: Vantrel Components" folder="Installation folder"
checks="Close the programs that use the products" progress="Installing Vantrel Components 15.2"
finish="The installation is complete" error="The setup cannot go on"
repair="Repair: install the files and the registry entries again"
modify="Modify: add or remove products and their parts"
grid="Vantrel Grid for WinForms and WPF"
accept="I accept the terms of the licence agreement"

# --- 1. Every page at 96 and 144 DPI.
for dpi in 96 144; do
  "$VT_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    </dev/null >/dev/null 2>&1 || fail "cannot set LogPixels"
  # A new wineserver session reads the DPI afresh.
  "$VT_WINESERVER" -k 2>/dev/null
  "$VT_WINESERVER" -w 2>/dev/null
  "$VT_WINESERVER" -p 2>/dev/null || true
  out="$artefacts/$dpi"
  mkdir -p "$out"
  shot() { echo "Z:$(echo "$out/$1.bmp" | tr / '\\')"; }
  start_pages
  drive \
    wait "$welcome" shot "$(shot 1-welcome)" check key return \
    wait "$operation" shot "$(shot 2-operation)" check click "$repair" checked "$repair" 1 checked "$modify" 0 \
    click Next \
    wait "$products" check click "$grid" checked "$grid" 0 key alt+b \
    wait "$operation" click Next \
    wait "$products" checked "$grid" 0 shot "$(shot 3-products)" click Next \
    wait "$licence" shot "$(shot 4-licence)" check key return sleep 300 click "$accept" checked "$accept" 1 \
    click Next \
    wait "$folder" shot "$(shot 5-folder)" check type 'D:\Vantrel\Components\' click Next \
    wait "$checks" shot "$(shot 6-checks)" check click Retry \
    wait "$progress" shot "$(shot 7-progress)" check click "Ask a question" \
    shot "$(shot 8-question)" check click Retry \
    wait "$progress" key escape click No \
    wait "$progress" click Next \
    wait "$finish" shot "$(shot 9-finish)" check click Finish \
    wait "$error" shot "$(shot 10-error)" check click Close gone
  pages_exit 0
  events_are "page $welcome" "event Next" "page $operation" "event ItemToggled 1" "page $operation" "event Next" \
    "page $products" "event ItemToggled 0" "page $products" "event Back" "page $operation" "event Next" \
    "page $products" "event Next" "page $licence" "event ItemToggled 0" "page $licence" "event Next" \
    "page $folder" "event FieldEdited D:\\Vantrel\\Components\\" "event Next" "page $checks" "event Next" \
    "page $progress" "event Extra" "answer 0" "event Cancel" "answer 1" "event Next" "page $finish" \
    "event Next" "page $error" "event Next"
  # The pictures are of the window at this DPI: 144 DPI makes it half as
  # large again.
  width="$(od -An -tu4 -j18 -N4 "$out/1-welcome.bmp" | tr -d ' ')"
  echo "native wizard: $dpi DPI: every page shown, nothing cut off (window $width pixels wide)"
  eval "width_$dpi=$width"
done
[ "$width_144" -ge $((width_96 * 4 / 3)) ] ||
  fail "the window is $width_144 pixels wide at 144 DPI and $width_96 at 96: it does not scale"

# --- 2. Cancel: Escape, then Yes; closing the window, then Yes.
for how in "key escape" "close"; do
  start_pages
  # shellcheck disable=SC2086
  drive wait "$welcome" $how click Yes gone
  pages_exit 2
  events_are "page $welcome" "event Cancel" "answer 0"
done
echo "native wizard: cancel by Escape and by closing the window passed"

# --- 3. The real program: a setup file without a wizard assembly shows the
# native wizard, driven through an install, a modify, a repair and an
# uninstall (the install's log saved from its last page through the save
# dialog), Cancel on every page before the progress and during it, and a
# download that keeps failing (its question answered Abort, then Retry).
"$VT_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f </dev/null >/dev/null 2>&1 ||
  fail "cannot set LogPixels"
"$VT_WINESERVER" -k 2>/dev/null
"$VT_WINESERVER" -w 2>/dev/null
"$VT_WINESERVER" -p 2>/dev/null || true
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/components.sh"
source "$(dirname "$0")/lib/range_server.sh"
components_setup setup 5 nested
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
out="$artefacts/setup"
mkdir -p "$out" "$work/run"
setup_pid=""
# start_setup FILE: the program with its wizard, in the background.
start_setup() {
  rm -f "$work/rc" "$work/run/setup_trace.log"
  (cd "$work/run" && "$VT_WINE64" "$1" /DEBUG >output.txt 2>&1 </dev/null; echo $? > "$work/rc") &
  setup_pid=$!
}
# setup_ends WHAT: the program ends with 0.
setup_ends() {
  local i
  for i in $(seq 300); do [ -f "$work/rc" ] && break; sleep 0.1; done
  [ -f "$work/rc" ] || fail "$1: the program did not end"
  wait "$setup_pid"
  setup_pid=""
  [ "$(cat "$work/rc")" -eq 0 ] || fail "$1: exit code $(cat "$work/rc")"
}
# nothing_installed WHAT [registry]: no bundle and no Add/Remove Programs
# entry in the registry, and (without "registry") no file in the
# installation folder. A run stopped during its progress is checked in the
# registry only: the files it had written are its operation's to clean up.
nothing_installed() {
  local entry='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Components 15.2'
  if [ "${2:-}" = registry ]; then
    # A run stopped in its file step leaves the installation recorded as
    # begun and unfinished (for a later run to finish or remove), with no
    # product; the next cases start from a machine without it.
    if reg_has "$bundle_key"; then
      [ "$(reg_value "$bundle_key" Incomplete)" = 1 ] || fail "$1: the bundle is registered as finished"
      reg_has "$bundle_key\\Grid" && fail "$1: a product is registered"
    fi
    "$VT_WINE64" reg delete 'HKLM\SOFTWARE\Vantrel' /f /reg:32 </dev/null >/dev/null 2>&1
    "$VT_WINE64" reg delete "HKLM\\$entry" /f /reg:32 </dev/null >/dev/null 2>&1
    return 0
  fi
  reg_has "$bundle_key" && fail "$1: the bundle is registered"
  reg_has "$entry" && fail "$1: an Add/Remove Programs entry was made"
  local files
  files="$(find "$(host_path 'C:\Program Files (x86)\Vantrel 15.2')" -type f 2>/dev/null | head -n 5)"
  [ -z "$files" ] || fail "$1: files were installed: $files"
}
picture() { echo "Z:$(echo "$out/$1.bmp" | tr / '\\')"; }
welcome_text='Choose Next to continue, or Cancel to leave the setup without changing anything.'
accept="I accept the terms of the licence agreement"
# The steps from the welcome page of a first installation to a page.
to_products=(wait "$welcome_text" click Next wait "Choose the products to install.")
to_licence=("${to_products[@]}" click Next wait "Licence agreement: Vantrel Components")
to_destination=("${to_licence[@]}" click "$accept" click Next wait "Destination folder")
to_ready=("${to_destination[@]}" click Next wait "Setup is ready to install the products.")

for page in welcome products licence destination ready; do
  case "$page" in
    welcome) steps=(wait "$welcome_text") ;;
    products) steps=("${to_products[@]}") ;;
    licence) steps=("${to_licence[@]}") ;;
    destination) steps=("${to_destination[@]}") ;;
    ready) steps=("${to_ready[@]}") ;;
  esac
  start_setup "$work/setup.exe"
  # Asked first: Enter is No, the default, and the page stays; then Yes.
  drive "${steps[@]}" click Cancel wait "Do you want to leave the setup?" key return wait "${steps[-1]}" \
    click Cancel wait "Do you want to leave the setup?" click Yes gone
  setup_ends "Cancel on the $page page"
  nothing_installed "Cancel on the $page page"
done
echo "native wizard: cancel on every page before the progress passed"

# Folders that cannot be used: the reason on the page, at both DPIs (the
# note that comes moves the controls under it: their pictures are kept);
# then the folder picker of Browse, started at the folder typed in (in
# other letter case): its OK puts the folder as the shell names it.
for dpi in 96 144; do
  "$VT_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1 ||
    fail "cannot set LogPixels"
  "$VT_WINESERVER" -k 2>/dev/null
  "$VT_WINESERVER" -w 2>/dev/null
  "$VT_WINESERVER" -p 2>/dev/null || true
  start_setup "$work/setup.exe"
  drive "${to_destination[@]}" shot "$(picture "destination-$dpi")" check \
    type 'C:\Van|trel' click Next wait "A folder name cannot hold any of these characters" \
    shot "$(picture "destination-characters-$dpi")" check \
    type 'C:\windows\win.ini' click Next wait 'C:\windows\win.ini is a file, not a folder.' \
    shot "$(picture "destination-file-$dpi")" check \
    type 'Vantrel' click Next wait "Type a full path, such as C:\Program Files\Vantrel." \
    type 'c:\WINDOWS\SYSTEM32' click "Browse..." pick shot "$(picture "destination-browsed-$dpi")" check \
    click Next wait 'Folder: C:\windows\system32' \
    click Cancel wait "Do you want to leave the setup?" click Yes gone
  setup_ends "the folders that cannot be used at $dpi DPI"
  nothing_installed "the folders that cannot be used at $dpi DPI"
done
"$VT_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f </dev/null >/dev/null 2>&1 ||
  fail "cannot set LogPixels"
"$VT_WINESERVER" -k 2>/dev/null
"$VT_WINESERVER" -w 2>/dev/null
"$VT_WINESERVER" -p 2>/dev/null || true
echo "native wizard: the folders that cannot be used passed"

start_setup "$work/setup.exe"
drive wait "$welcome_text" shot "$(picture 01-welcome)" check click Next \
  wait "Choose the products to install." shot "$(picture 02-products)" check \
  checked "Vantrel Grid" 1 checked "Vantrel Charts" 1 checked "Vantrel Editors" 1 click Next \
  wait "Licence agreement: Vantrel Components" shot "$(picture 03-licence)" check click "$accept" click Next \
  wait "Destination folder" shot "$(picture 04-destination)" check click Next \
  wait "Setup is ready to install the products." shot "$(picture 05-ready)" check click Install \
  wait "The products were installed." shot "$(picture 06-installed)" check \
  click "Save log..." save "$(win_path "$work/saved.log")" wait "The log was saved to" click OK \
  wait "The products were installed." click Finish gone
setup_ends "install"
grep -q 'Install complete' "$work/saved.log" 2>/dev/null || fail "the log saved from the last page lacks its end"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "install: nothing registered"
M="$(tr -d '\r' < "$work/run/setup_trace.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
hD="$(host_path "$D")" hM="$(host_path "$M")"
check_files 5 "$hD" "$hM" common grid grid-src grid-demos charts charts-demos editors samples
echo "native wizard: install passed"

start_setup "$work/setup.exe"
drive wait "$welcome_text" click Next \
  wait "Products of this setup are installed on this computer." shot "$(picture 07-operation)" check click Next \
  wait "Choose the products to install." click "Vantrel Charts (installed)" checked "Vantrel Charts (installed)" 0 \
  click Next wait "Licence agreement: Vantrel Components" click "$accept" click Next \
  wait "Setup is ready to change the installed products." click Modify \
  wait "The installed products were changed." click Finish gone
setup_ends "modify"
check_files 5 "$hD" "$hM" common grid grid-src grid-demos editors samples
reg_has "$bundle_key\\Charts" && fail "modify: Charts is still registered"
echo "native wizard: modify passed"

rm "$hD/Support/Grid/ReadMe.txt"
start_setup "$work/setup.exe"
drive wait "$welcome_text" click Next wait "Products of this setup are installed on this computer." \
  click "Repair: install the files of the installed products again" click Next \
  wait "Setup is ready to repair the installed products." click Repair \
  wait "The installed products were repaired." click Finish gone
setup_ends "repair"
check_files 5 "$hD" "$hM" common grid grid-src grid-demos editors samples
echo "native wizard: repair passed"

start_setup "$work/setup.exe"
drive wait "$welcome_text" click Next wait "Products of this setup are installed on this computer." \
  click "Remove: uninstall the products" click Next \
  wait "Setup is ready to remove the installed products." click Remove \
  wait "The products were removed." click Finish gone
setup_ends "uninstall"
nothing_installed "uninstall"
echo "native wizard: uninstall passed"

# A web setup whose download fails (the range server of the download tests).
on_exit range_server_stop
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
start_server --default 500
# Cancel during the progress: asked first; No goes on, Yes ends the run.
start_setup "$work/web.exe"
drive "${to_ready[@]}" click Install wait "Downloading" shot "$(picture 08-download)" check \
  click Cancel click No wait "Downloading" click Cancel click Yes gone
setup_ends "Cancel during the progress"
nothing_installed "Cancel during the progress" registry
echo "native wizard: cancel during the progress passed"
# The download's question comes while the stop question is open: it waits
# its turn, and Cancel works again after both.
start_setup "$work/web.exe"
drive "${to_ready[@]}" click Install wait "Downloading" click Cancel wait "Do you want to stop the setup?" \
  sleep 16000 click No wait "$retry_text" click Retry wait "Downloading" \
  click Cancel wait "Do you want to stop the setup?" click Yes gone
setup_ends "Cancel with the download's question"
nothing_installed "Cancel with the download's question" registry
echo "native wizard: questions one after the other passed"
# Ten failures, then the question: Abort ends the operation with its errors.
start_setup "$work/web.exe"
drive "${to_ready[@]}" click Install wait "$retry_text" shot "$(picture 09-retry)" check click Abort \
  wait "Setup did not complete" shot "$(picture 10-failed)" check click Finish gone
setup_ends "Abort"
nothing_installed "Abort" registry
echo "native wizard: the download's question answered Abort passed"
# Ten failures, then the question: Retry, and the download succeeds.
start_server 500 500 500 500 500 500 500 500 500 500
start_setup "$work/web.exe"
drive "${to_ready[@]}" click Install wait "$retry_text" click Retry \
  wait "The products were installed." click Finish gone
setup_ends "Retry"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "Retry: nothing installed"
M="$(tr -d '\r' < "$work/run/setup_trace.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
check_files 5 "$(host_path "$D")" "$(host_path "$M")" common grid grid-src grid-demos charts charts-demos editors samples
echo "native wizard: the download's question answered Retry passed"
range_server_stop
echo "native wizard: the pictures of the pages are in $artefacts"
