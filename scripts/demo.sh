#!/usr/bin/env bash
# The main job: builds the program and the builder, makes a setup file, and
# runs it on a fresh host machine, printing the trace of the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host

work="$(mktemp -d "${TMPDIR:-/tmp}/vtsetup-demo.XXXXXX")"
export VTSETUP_MACHINE="$work/machine"
setup_file="$work/setup.exe"
if [ -x build/host/bin/vtbuild ] && [ -f tools/demo/manifest.json ]; then
  build/host/bin/vtbuild tools/demo/manifest.json "$setup_file"
else
  # No builder yet: a file without bundles.
  cp build/host/bin/vtsetup "$setup_file"
fi
echo "demo: machine $VTSETUP_MACHINE, setup file $setup_file"
set +e
(cd "$work" && "$root/build/host/bin/vtsetup" "$setup_file" /DEBUG "$@")
rc=$?
set -e
echo "demo: exit code $rc; trace:"
cat "$work/setup_trace.log"
