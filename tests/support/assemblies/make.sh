#!/usr/bin/env bash
# Compiles the test assemblies with Mono's C# compiler and strong-names them
# with the test key:
#
#   tests/support/assemblies/make.sh OUT-DIR [NAME:VERSION[:CULTURE[:BYTES]]...]
#
# Without names it makes the set the unit tests use (committed beside this
# script): Vantrel.Grid 15.2.5.0, its German satellite
# de/Vantrel.Grid.resources.dll, Vantrel.Native (x86 only) and
# Vantrel.Private (no strong name). With names it makes one library per
# NAME:VERSION (a satellite CULTURE/NAME.resources.dll when a culture is given),
# carrying BYTES random bytes as an embedded resource when given.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
shift
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

library() {  # NAME VERSION CULTURE PLATFORM SIGNED OUTPUT [BYTES]
  local name="$1" version="$2" culture="$3" platform="$4" signed="$5" output="$6" bytes="${7:-}"
  local class="${name//./_}"
  {
    echo 'using System.Reflection;'
    echo "[assembly: AssemblyVersion(\"$version\")]"
    [ -z "$culture" ] || echo "[assembly: AssemblyCulture(\"$culture\")]"
    echo "namespace Vantrel.Tests { public class $class { public string Text = \"$name $version $culture\"; } }"
  } >"$work/$class.cs"
  local key=()
  [ "$signed" = no ] || key=(-keyfile:"$here/test-key.snk")
  if [ -n "$bytes" ] && [ "$bytes" -gt 0 ]; then
    head -c "$bytes" /dev/urandom >"$work/$class.bin"
    key+=(-resource:"$work/$class.bin,$class.bin")
  fi
  mkdir -p "$(dirname "$output")"
  mcs -nologo -target:library -sdk:4 -platform:"$platform" "${key[@]}" -out:"$output" "$work/$class.cs" >/dev/null
}

if [ $# -eq 0 ]; then
  library Vantrel.Grid 15.2.5.0 "" anycpu yes "$out/Vantrel.Grid.dll"
  library Vantrel.Grid.resources 15.2.5.0 de anycpu yes "$out/de/Vantrel.Grid.resources.dll"
  library Vantrel.Native 1.0.0.0 "" x86 yes "$out/Vantrel.Native.dll"
  library Vantrel.Private 1.0.0.0 "" anycpu no "$out/Vantrel.Private.dll"
  exit 0
fi
for spec in "$@"; do
  IFS=: read -r name version culture bytes <<<"$spec"
  if [ -n "$culture" ]; then
    library "$name.resources" "$version" "$culture" anycpu yes "$out/$culture/$name.resources.dll" "$bytes"
  else
    library "$name" "$version" "" anycpu yes "$out/$name.dll" "$bytes"
  fi
done
