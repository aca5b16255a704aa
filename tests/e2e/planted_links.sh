#!/usr/bin/env bash
# Links a standard user planted in the demos folder (below the common
# documents, which every user can write) before an elevated install, each
# leading into C:\Windows: a junction on the product's demos folder, a
# junction deeper down, a symbolic link and a hard link on a demo file. The
# install never writes through them: nothing outside the installation and
# demos folders changes beyond what a clean install changes there, the
# trace and the terminal say what was refused, and the run ends with exit
# code 1. A clean install on a fresh machine is the reference.
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # Wine makes no junctions; the win64 unit tests plant what Wine can make
source "$(dirname "$0")/lib/host_tools.sh"
root="$work"
show_on_failure "$root/tty.txt" terminal 20
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
components_setup setup 5 plain
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
vtmachine="$host_bin/vtmachine"

fresh_machine() {  # NAME: a new machine; hD and hM, the host paths of its two folders
  export VTSETUP_MACHINE="$root/machine-$1"
  "$vtmachine" create >/dev/null || fail "vtmachine create"
  drive="$(host_path 'C:\')"
  if [ -n "${D:-}" ]; then hD="$(host_path "$D")" hM="$(host_path "$M")"; else hD="$drive/none" hM="$drive/none"; fi
}
# Every entry of the C: drive outside the installation and demos folders
# (and the temporary folder, the program's scratch): type, path, and the
# bytes of a file or the target of a link.
snapshot() {
  (cd "$drive" && find . -path "./${hD#"$drive"/}" -prune -o -path "./${hM#"$drive"/}" -prune -o \
    -path ./Users/User/AppData/Local/Temp -prune -o -printf '%y\t%p\t%l\n' | sort |
    while IFS=$'\t' read -r type path link; do
      if [ "$type" = f ]; then printf 'f\t%s\t%s\n' "$path" "$(md5sum < "$path" | cut -c1-32)"; else printf '%s\t%s\t%s\n' "$type" "$path" "$link"; fi
    done)
}
# Runs the quiet install on a pseudo-terminal, in the folder run-NAME; what
# it changed outside the two folders goes to changed-NAME.
install() {  # NAME
  rm -rf "$root/run-$1"
  mkdir -p "$root/run-$1"
  snapshot > "$root/before-$1"
  local command
  printf -v command '%q ' "$build/bin/vtsetup" "$work/setup.exe" /Q /EULA:Accept /DEBUG
  (cd "$root/run-$1" && script -qec "$command" /dev/null </dev/null > "$root/tty.txt")
  rc=$?
  snapshot > "$root/after-$1"
  { comm -13 "$root/before-$1" "$root/after-$1"; comm -23 "$root/before-$1" "$root/after-$1" | sed 's/^/gone: /'; } |
    sort > "$root/changed-$1"
}
shown() { tr -d '\r' < "$root/tty.txt" | sed 's/\x1b\[K/\n/g' | grep -v '^$'; }

# Where the two folders are (a first install tells), then the reference: what
# a clean install changes outside them (the Start menu, the assembly cache).
fresh_machine first
install first
[ "$rc" -eq 0 ] || fail "clean install: exit code $rc"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "clean install: no RootDirectory"
M="$(tr -d '\r' < "$root/run-first/setup_trace.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
[ -n "$M" ] || fail "clean install: no DemosDir in the trace"
[ -f "$(host_path "$M")/Grid/GridDemo/Program.cs" ] || fail "clean install: no Grid demo in $M"
rm -rf "$root/machine-first"
fresh_machine clean
install clean
[ "$rc" -eq 0 ] || fail "clean install: exit code $rc"
[ -s "$root/changed-clean" ] || fail "clean install: no change seen outside the two folders (the snapshot sees nothing)"
rm -rf "$root/machine-clean"

# Each case: NAME, what the user plants, and the words the refusal shows.
plant() {  # NAME
  mkdir -p "$hM/Grid/GridDemo"
  printf 'the system file' > "$(host_path 'C:\Windows\victim.ini')"
  case "$1" in
    junction-on-demos)
      rmdir "$hM/Grid/GridDemo" "$hM/Grid"
      "$vtmachine" link "${M}Grid" 'C:\Windows' ;;
    junction-deeper)
      "$vtmachine" link "${M}Grid\\GridDemo\\Bin" 'C:\Windows' ;;
    file-symlink)
      "$vtmachine" link "${M}Grid\\GridDemo\\Program.cs" 'C:\Windows\victim.ini' ;;
    hard-link)
      "$vtmachine" hardlink "${M}Grid\\GridDemo\\Program.cs" 'C:\Windows\victim.ini' ;;
  esac || fail "$1: cannot plant the link"
}
words() {  # NAME
  case "$1" in
    junction-on-demos) echo "${M}Grid is a link (a junction or symbolic link), and the setup does not write through links" ;;
    junction-deeper) echo "${M}Grid\\GridDemo\\Bin is a link (a junction or symbolic link), and the setup does not write through links" ;;
    file-symlink) echo "Removed the link ${M}Grid\\GridDemo\\Program.cs (a junction or symbolic link)" ;;
    hard-link) echo "Removed the hard link ${M}Grid\\GridDemo\\Program.cs (one of 2 names of one file)" ;;
  esac
}

for name in junction-on-demos junction-deeper file-symlink hard-link; do
  fresh_machine "$name"
  plant "$name"
  install "$name"
  [ "$rc" -eq 1 ] || fail "$name: exit code $rc, expected 1"
  # The victim and the system folder are as the user left them.
  [ "$(cat "$(host_path 'C:\Windows\victim.ini')")" = 'the system file' ] || fail "$name: the victim file changed"
  grep -v -F "./Windows/victim.ini" "$root/changed-$name" > "$root/changed-$name.own"
  extra="$(comm -23 "$root/changed-$name.own" "$root/changed-clean")"
  [ -z "$extra" ] || fail "$name: changed outside the installation and demos folders: $extra"
  [ -e "$(host_path 'C:\Windows\GridDemo')" ] && fail "$name: a demo folder was made in C:\\Windows"
  [ -e "$(host_path 'C:\Windows\GridDemo.exe')" ] && fail "$name: a demo was written into C:\\Windows"
  # Said in the trace and on the terminal.
  w="$(words "$name")"
  grep -q -F "$w" "$root/run-$name/setup_trace.log" || fail "$name: the trace does not say: $w"
  shown | grep_q -F "error: " || fail "$name: no error on the terminal"
  shown | tr -d '\n' | grep_q -F "$w" || fail "$name: the terminal does not say: $w"
  [ "$(shown | tail -n 1)" = "vtsetup: exit code 1" ] || fail "$name: no exit code at the end"
  case "$name" in
    file-symlink|hard-link)
      # The demo is a file of its own with its own bytes.
      p="$hM/Grid/GridDemo/Program.cs"
      [ -L "$p" ] && fail "$name: the demo file is still a link"
      [ "$(stat -c %h "$p")" = 1 ] || fail "$name: the demo file still shares its bytes"
      cmp -s "$p" "$work/payload-5/Grid/Demos/GridDemo/Program.cs" || fail "$name: the demo file is not the demo" ;;
  esac
  rm -rf "$root/machine-$name"
done
echo "planted_links: ok"
