#!/usr/bin/env bash
# Keeps the floors of the source tree: a file includes project headers only
# from its own floor and the floors below it.
#
#   platform  the seam (src/platform/*.h), its common code and both backends
#   base      text, trace log, file operations, resources, engine events
#   bundle    container, configuration text, data sources, extraction, modules
#   config    configuration model, installed state, uninstall entry
#   actions   installation actions and the per-bundle operations
#   setup     entry, command line, engine, sequences, quiet mode
#   uibridge  runtime host, wizard services, operation progress
#
# The programs (src/platform/*/app) stand on top and may include any floor.
#
# Usage: check-floors.sh [ROOT]   (ROOT: the folder that holds src/, default:
# the checkout). Prints every wrong include as FILE:LINE and exits 1 if any.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
[ -d src ] || { echo "check-floors: no src folder in $root" >&2; exit 2; }

files=()
while IFS= read -r -d '' file; do files+=("$file"); done \
  < <(find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.c' \) -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "check-floors: no source files in $root/src" >&2; exit 2; }

awk '
  BEGIN {
    n = split("platform base bundle config actions setup uibridge", names, " ")
    for (i = 1; i <= n; i++) floor[names[i]] = i
    bad = 0; checked = 0
  }
  FNR == 1 {
    rel = substr(FILENAME, 5)            # without "src/"
    skip = (rel ~ /^platform\/[^\/]+\/app\//)   # the programs stand on top
    split(rel, parts, "/")
    own = (parts[1] in floor) ? floor[parts[1]] : 0
    if (!skip && !own) { print FILENAME ": not inside a floor"; bad = 1 }
    if (!skip && own) checked++
  }
  skip || !own { next }
  /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ {
    target = $0
    sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
    split(target, tparts, "/")
    if (!(tparts[1] in floor)) {
      print FILENAME ":" FNR ": includes \"" target "\", which is not a floor path"; bad = 1
    } else if (floor[tparts[1]] > own) {
      print FILENAME ":" FNR ": the " names[own] " floor includes \"" target "\" of the " tparts[1] " floor above it"
      bad = 1
    }
  }
  END {
    if (bad) { print "check-floors: includes that point up (above)"; exit 1 }
    print "check-floors: " checked " files keep their floors"
  }
' "${files[@]}"
