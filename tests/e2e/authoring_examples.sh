#!/usr/bin/env bash
# The examples of docs/authoring.md, built and installed as the page shows
# them: every XML and JSON block is written to the file named in the line
# above it, every shell block runs, in order, in one folder, with the host
# tools on PATH and VT naming the source tree. A block after "<!-- serve:
# FILE -->" runs while a server that answers byte ranges serves FILE at the
# URL the page gives (its port replaced by a free one). After the blocks that
# install, the machine is checked for what the page says they do.
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # the page's commands are those of the host tools
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/range_server.sh"
on_exit range_server_stop
page="$src/docs/authoring.md"
doc="$work/doc"
mkdir -p "$doc" "$work/blocks"
show_on_failure "$work/block.txt" block
show_on_failure "$work/output.txt" output 40

# --- the blocks of the page
blocks=()     # the shell blocks, in order
serves=()     # for each, the file to serve while it runs, or ""
files=0
file="" serve="" lang="" body="" in_block=0 line_no=0 start=0
while IFS= read -r line || [ -n "$line" ]; do
  line_no=$((line_no + 1))
  if [ "$in_block" -eq 1 ]; then
    if [ "$line" = '```' ]; then
      in_block=0
      case "$lang" in
        xml | json)
          [ -n "$file" ] || fail "docs/authoring.md:$start: a $lang example without a file name above it"
          mkdir -p "$(dirname "$doc/$file")"
          printf '%s' "$body" > "$doc/$file"
          files=$((files + 1))
          ;;
        sh)
          n=${#blocks[@]}
          printf '%s' "$body" > "$work/blocks/$n.sh"
          blocks+=("$work/blocks/$n.sh")
          serves+=("$serve")
          ;;
      esac
      file="" serve="" body=""
    else
      body+="$line"$'\n'
    fi
    continue
  fi
  if [[ "$line" =~ ^'<!-- file: '(.+)' -->'$ ]]; then
    file="${BASH_REMATCH[1]}"
  elif [[ "$line" =~ ^'<!-- serve: '(.+)' -->'$ ]]; then
    serve="${BASH_REMATCH[1]}"
  elif [[ "$line" =~ ^'```'(.*)$ ]]; then
    lang="${BASH_REMATCH[1]}" in_block=1 start=$line_no body=""
    case "$lang" in
      xml | json | sh | text) ;;
      *) fail "docs/authoring.md:$line_no: a block of kind \"$lang\" (xml, json, sh or text)" ;;
    esac
    [ -z "$file" ] || [ "$lang" = xml ] || [ "$lang" = json ] ||
      fail "docs/authoring.md:$line_no: a file name above a $lang block"
  elif [ -n "$line" ]; then
    [ -z "$file$serve" ] || fail "docs/authoring.md:$line_no: text between a block's comment and the block"
  fi
done < "$page"
[ "$in_block" -eq 0 ] || fail "docs/authoring.md: a block that is not closed (from line $start)"
[ "$files" -gt 0 ] && [ "${#blocks[@]}" -gt 0 ] || fail "no examples found in docs/authoring.md"

# --- what the machine holds afterwards
export VTSETUP_MACHINE="$doc/machine"
machine() { "$host_bin/vtmachine" "$@"; }
value() { machine reg query "$1" "$2" 2>/dev/null; }
exists() { [ -f "$(machine path "$1")" ] || fail "after $(basename "$2"): no file $1"; }
program_files='C:\Program Files (x86)\Vantrel 15.2'
components='SOFTWARE\Vantrel\Components\v15.2'
check_after() {  # BLOCK
  local text
  text="$(cat "$1")"
  case "$text" in
    *"vtsetup Grid-15.2.5.exe /Q /EULA:Accept"*)
      exists "$program_files\\Grid\\Support\\Grid\\ReadMe.txt" "$1"
      exists "$program_files\\Grid\\Bin\\Framework\\Vantrel.Grid.dll" "$1"
      ls "$(machine path 'C:\Windows\Microsoft.NET\assembly\GAC_MSIL\Vantrel.Grid')"/*/Vantrel.Grid.dll >/dev/null 2>&1 ||
        fail "the first setup put no Vantrel.Grid into the assembly cache"
      [ "$(value 'SOFTWARE\Vantrel\Grid\v15.2' Build)" = 5 ] || fail "the first setup recorded no build 5"
      ;;
    *"Grid Demos:no"*)
      # Grid with its library and source code, without demos; Charts not.
      [ "$(value "$components\\Grid" SourceCode)" = 1 ] || fail "Grid was installed without its source code"
      [ "$(value "$components\\Grid" Demos)" = 0 ] || fail "Grid was installed with its demos (Demos:no)"
      machine reg query "$components\\Charts" >/dev/null 2>&1 && fail "Charts was installed although only Grid was named"
      exists "$program_files\\Components\\Bin\\Framework\\Vantrel.Data.dll" "$1"
      exists "$program_files\\Components\\Sources\\Grid\\GridControl.cs" "$1"
      # The assemblies come with the bundle; Charts' own folders do not.
      exists "$program_files\\Components\\Bin\\Framework\\Vantrel.Charts.dll" "$1"
      [ -e "$(machine path "$program_files\\Components\\Support\\Charts")" ] &&
        fail "the Support folder of Charts was installed although only Grid was named"
      ;;
    *"vtsetup Components-web.exe /Q /EULA:Accept"$'\n'*)
      # The default selection: the suite with every product, from the web.
      [ "$(value "$components\\Charts" Demos)" = 1 ] || fail "the web install did not install Charts with its demos"
      exists "$program_files\\Components\\Support\\Charts\\ReadMe.txt" "$1"
      cmp -s "$(machine path "$program_files\\Components\\Components-15.2.5.exe")" "$doc/Components-15.2.5.exe" ||
        fail "the downloaded data file is not the served one"
      # Each request line begins with the offset its range asked for.
      grep -q '^0 http://127.0.0.1:[0-9]*/Components-15.2.5.exe' "$work/requests.txt" ||
        fail "the web setup did not ask the server for the data file from its start"
      ;;
  esac
}

# --- run the blocks
export VT="$src" PATH="$host_bin:$PATH"
for i in "${!blocks[@]}"; do
  block="${blocks[$i]}"
  cp "$block" "$work/block.txt"
  if [ -n "${serves[$i]}" ]; then
    [ -f "$doc/${serves[$i]}" ] || fail "the page serves ${serves[$i]}, which its blocks before did not make"
    range_server_start "$doc/${serves[$i]}" "$work/requests.txt"
    # The page's URL, on the port the server took.
    grep -rl 'http://127.0.0.1:8080/' "$doc" --include='*.json' | while IFS= read -r f; do
      sed -i "s|http://127.0.0.1:8080/|http://127.0.0.1:$port/|g" "$f"
    done
  fi
  (cd "$doc" && bash -e -u -o pipefail "$block") > "$work/output.txt" 2>&1 ||
    fail "block $((i + 1)) of docs/authoring.md failed (exit code $?)"
  check_after "$block"
done
checked="$(cat "${blocks[@]}")"
for command in "vtsetup Grid-15.2.5.exe /Q /EULA:Accept" "Grid Demos:no" "vtsetup Components-web.exe /Q /EULA:Accept"; do
  grep -qF -- "$command" <<<"$checked" || fail "the page no longer runs \"$command\", which this test checks after"
done
echo "authoring_examples: $files files and ${#blocks[@]} command blocks of docs/authoring.md ran"
