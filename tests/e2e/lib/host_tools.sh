# Sourced by the end-to-end scripts that make setup files: sets host_bin to
# the folder of the host tools (vtbuild, vtmachine). The Windows builds take
# them from a host build: $VT_HOST_BUILD when set (CMake sets it for the
# tests when configured with -DVT_HOST_BUILD=DIR), else the host build beside
# this build folder (build/host next to build/win64), else build/host of the
# source tree.
if [ "$backend" = host ]; then
  host_bin="$build/bin"
else
  for host_build in "${VT_HOST_BUILD:-}" "$build/../host" "$src/build/host"; do
    [ -n "$host_build" ] && [ -x "$host_build/bin/vtbuild" ] && break
  done
  host_bin="$host_build/bin"
fi
[ -x "$host_bin/vtbuild" ] ||
  fail "no host builder at $host_bin/vtbuild (build the host configuration first, or set VT_HOST_BUILD to its build folder)"
