#!/usr/bin/env bash
# Runs a group of unit tests as a CTest test of its own:
#   fixture_gtest.sh BUILD-DIR SOURCE-DIR BACKEND FIXTURE-DIR
#     the group an end-to-end script made files for: FIXTURE-DIR is the folder
#     the script filled when run with --setup (FIXTURE-DIR/fixture.env names
#     the test program, the filter and the variables);
#   fixture_gtest.sh BUILD-DIR SOURCE-DIR BACKEND --group SUITE FILTER KIND
#     a group that needs no files (KIND: plain, or dotnet for a copy of the
#     Wine machine with .NET 4).
# Skipped tests end with 77, which CTest reports as skipped.
if [ "${4:-}" = --group ]; then
  group=("${5:?}" "${6:?}" "${7:?}")
  fixture=""
else
  fixture="${4:?usage: fixture_gtest.sh BUILD-DIR SOURCE-DIR BACKEND FIXTURE-DIR | --group SUITE FILTER KIND}"
fi
set -- "$1" "$2" "$3"
source "$(dirname "$0")/prologue.sh"
if [ -n "$fixture" ]; then
  [ -f "$fixture/fixture.env" ] || fail "no $fixture/fixture.env: its fixture did not run"
  source "$fixture/fixture.env"
  cd "$fixture" || fail "cannot enter $fixture"
  group=("$fixture_suite" "$fixture_filter" "$fixture_kind")
else
  cd "$work" || fail "cannot enter $work"
fi
source "$src/tests/e2e/lib/host_tools.sh"
run_gtest_group "${group[@]}"
