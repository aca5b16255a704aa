#!/usr/bin/env bash
# Runs the unit tests that an end-to-end script made files for, as a CTest
# test of their own: BUILD-DIR SOURCE-DIR BACKEND FIXTURE-DIR, where
# FIXTURE-DIR is the folder the script filled when run with --setup
# (FIXTURE-DIR/fixture.env names the test program, the filter and the
# variables). Skipped tests end with 77, which CTest reports as skipped.
fixture="${4:?usage: fixture_gtest.sh BUILD-DIR SOURCE-DIR BACKEND FIXTURE-DIR}"
set -- "$1" "$2" "$3"
source "$(dirname "$0")/prologue.sh"
[ -f "$fixture/fixture.env" ] || fail "no $fixture/fixture.env: its fixture did not run"
source "$fixture/fixture.env"
cd "$fixture" || fail "cannot enter $fixture"
run_gtest_group "$fixture_suite" "$fixture_filter" "$fixture_kind"
