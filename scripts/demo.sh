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
build/host/bin/vtbuild tools/demo/manifest.json -o "$setup_file"
echo "demo: machine $VTSETUP_MACHINE, setup file $setup_file"
set +e
(cd "$work" && "$root/build/host/bin/vtsetup" "$setup_file" /DEBUG "$@")
rc=$?
set -e
echo "demo: exit code $rc; trace:"
cat "$work/setup_trace.log"
