# Sourced first by every end-to-end script, which CTest starts as
#   bash SCRIPT BUILD-DIR SOURCE-DIR BACKEND [--setup DIR]
# (BACKEND is host or win32). It gives the script:
#   build, src, backend   the arguments as absolute paths
#   setup_dir             DIR of --setup (a fixture to make, then exit), or empty
#   e2e_name              the script's name, for messages
#   work                  a new folder of its own, removed at exit unless
#                         KEEP_WORK is set (then its path is printed)
#   on_exit COMMAND       runs COMMAND at exit, the last registered first,
#                         before the work folder goes
#   show_on_failure FILE LABEL [LINES]
#                         fail prints FILE's last LINES lines (all by
#                         default), each prefixed with LABEL
#   fail MESSAGE          prints "FAIL: SCRIPT: MESSAGE" and what was
#                         registered, then exits 1
#   skip MESSAGE          prints "SKIP: SCRIPT: MESSAGE" and exits 77, which
#                         CTest reports as skipped
#   only_backend NAME     skips unless the backend is NAME
#   check_rc WANT GOT WHAT
#                         fails with "WHAT: exit code GOT (expected WANT)"
#   has TEXT PATTERN      whether an extended regular expression matches a
#                         line of TEXT (no pipe, so no lost SIGPIPE race)
#   grep_q ARGS...        grep -q that reads all of its input: at the end of a
#                         pipe under pipefail, a grep -q that stops at its
#                         first match can end the writer with SIGPIPE and so
#                         turn a match into a failed pipeline
#   gtest_group SUITE FILTER plain|dotnet VAR=VALUE...
#                         the unit tests of FILTER in the test program SUITE
#                         (vt_test_bundle, ...) on the files this script made,
#                         with the variables given; "dotnet" runs them under
#                         Wine on a copy of the machine with .NET 4. With
#                         --setup the script is a CTest fixture: the call only
#                         records the run in DIR/fixture.env, and CTest runs
#                         the group as a test of its own (lib/fixture_gtest.sh)
# With --setup DIR the work folder is DIR, made empty, and it stays.
# Shells run with -u and pipefail; scripts add -e themselves if they want it.
set -u -o pipefail

[ $# -ge 3 ] || { echo "usage: $(basename "$0") BUILD-DIR SOURCE-DIR BACKEND [--setup DIR]" >&2; exit 2; }
build="$(cd "$1" && pwd)" || { echo "FAIL: no build folder $1"; exit 1; }
src="$(cd "$2" && pwd)" || { echo "FAIL: no source folder $2"; exit 1; }
backend="$3"
case "$backend" in host | win32) ;; *) echo "FAIL: unknown backend $backend" >&2; exit 2 ;; esac
setup_dir=""
if [ "${4:-}" = --setup ]; then
  setup_dir="${5:?--setup needs a folder}"
fi
e2e_name="$(basename "$0" .sh)"
if [ -n "$setup_dir" ]; then
  rm -rf "$setup_dir" && mkdir -p "$setup_dir" && work="$(cd "$setup_dir" && pwd)" ||
    { echo "FAIL: cannot make the fixture folder $setup_dir"; exit 1; }
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/vt-e2e-$e2e_name.XXXXXX")" || { echo "FAIL: cannot make a work folder"; exit 1; }
fi

_e2e_cleanups=()
_e2e_shown=()
on_exit() { _e2e_cleanups+=("$1"); }
_e2e_exit() {
  local rc=$? i
  trap - EXIT
  for ((i = ${#_e2e_cleanups[@]} - 1; i >= 0; i--)); do
    eval "${_e2e_cleanups[$i]}" >/dev/null 2>&1 || true
  done
  if [ -n "$setup_dir" ]; then
    :   # the fixture's files stay for the tests that need them
  elif [ -n "${KEEP_WORK:-}" ]; then
    echo "work folder kept: $work"
  else
    rm -rf "$work"
  fi
  exit "$rc"
}
trap _e2e_exit EXIT
# A signal from CTest's timeout still cleans up.
trap 'exit 143' TERM
trap 'exit 130' INT

show_on_failure() { _e2e_shown+=("$1"$'\t'"$2"$'\t'"${3:-}"); }
fail() {
  local entry file label lines
  echo "FAIL: $e2e_name: $*"
  for entry in ${_e2e_shown[@]+"${_e2e_shown[@]}"}; do
    IFS=$'\t' read -r file label lines <<<"$entry"
    [ -s "$file" ] || continue
    if [ -n "$lines" ]; then tail -n "$lines" "$file"; else cat "$file"; fi | cat -v | sed "s/^/  $label: /"
  done
  exit 1
}
skip() { echo "SKIP: $e2e_name: $*"; exit 77; }
only_backend() { [ "$backend" = "$1" ] || skip "applies to the $1 backend only (this is $backend)"; }
check_rc() { [ "$2" -eq "$1" ] || fail "$3: exit code $2 (expected $1)"; }
has() { grep -q -E -- "$2" <<<"$1"; }
grep_q() { grep "$@" >/dev/null; }

gtest_group() {
  local suite="$1" filter="$2" kind="$3" assignment
  shift 3
  if [ -n "$setup_dir" ]; then
    {
      printf 'fixture_suite=%q fixture_filter=%q fixture_kind=%q\n' "$suite" "$filter" "$kind"
      for assignment in "$@"; do printf 'export %q\n' "$assignment"; done
    } > "$work/fixture.env" || fail "cannot write $work/fixture.env"
    return 0
  fi
  run_gtest_group "$suite" "$filter" "$kind" "$@"
}

run_gtest_group() {
  local suite="$1" filter="$2" kind="$3" out rc
  shift 3
  if [ "$backend" = win32 ] && [ "$kind" = dotnet ]; then
    source "$src/tests/e2e/lib/machine.sh"
    machine_start
  fi
  if [ "$backend" = host ]; then
    out="$(env "$@" "$build/bin/$suite" --gtest_filter="$filter" 2>&1)"
  else
    out="$(env "$@" "$src/scripts/wine-run" "$build/bin/$suite.exe" --gtest_filter="$filter" 2>&1)"
  fi
  rc=$?
  tail -n "${VT_TAIL:-40}" <<<"$out"
  [ "$rc" -eq 0 ] || fail "$suite $filter: the tests failed (exit code $rc)"
  has "$out" '^\[==========\] 0 tests' && fail "$suite $filter: no test matches"
  has "$out" '^\[  SKIPPED \]' && skip "$suite $filter: tests were skipped"
  return 0
}
