# Sourced by the end-to-end scripts that make setup files: sets host_bin to
# the folder of the host tools (vtbuild, vtmachine). The Windows builds take
# them from the host build ($VT_HOST_BUILD, default build/host of the source
# tree), which scripts/test.sh builds first.
if [ "$backend" = host ]; then
  host_bin="$build/bin"
else
  host_bin="${VT_HOST_BUILD:-$src/build/host}/bin"
fi
[ -x "$host_bin/vtbuild" ] ||
  { echo "FAIL: no host builder at $host_bin/vtbuild (build the host configuration first)"; exit 1; }
