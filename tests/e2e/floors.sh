#!/usr/bin/env bash
# The source tree keeps its floors, and the check that says so catches an
# include that points up (its own fixture).
source "$(dirname "$0")/lib/prologue.sh"

out="$("$src/scripts/check-floors.sh" "$src")" || fail "the source tree breaks its floors: $out"
echo "$out"

fixture="$src/tests/e2e/fixtures/floors"
out="$("$src/scripts/check-floors.sh" "$fixture")"
code=$?
[ $code -eq 1 ] || fail "the wrong include of the fixture was not caught (exit $code): $out"
grep -q '^src/bundle/reader.cpp:5: the bundle floor includes "config/bundle.h" of the config floor above it$' <<<"$out" ||
  fail "the report does not name the wrong include: $out"
[ "$(grep -c '^src/' <<<"$out")" -eq 1 ] || fail "includes that keep their floors were reported: $out"
echo "floors: ok"
