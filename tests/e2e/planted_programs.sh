#!/usr/bin/env bash
# Programs of the setup's own names planted where a bare name would be
# looked for: with a .NET 4.6 whose key has no InstallPath, an ngen.exe in
# the current folder and one beside the setup file. A quiet install of a
# bundle with native images starts neither, says in its trace why no native
# images are made, and installs all the same (exit code 0).
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # the planted programs are host scripts
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
machine_start
cd "$work"
"$host_bin/vtmachine" install-dotnet4 4.6.01055 >/dev/null || fail "vtmachine install-dotnet4"
ndp='SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full'
"$host_bin/vtmachine" reg delete "$ndp" InstallPath >/dev/null || fail "cannot delete InstallPath"

mkdir -p payload/Bin payload/Grid/Support
"$src/tests/support/assemblies/make.sh" payload/Bin Vantrel.Grid:15.2.5.0::5000 || fail "cannot compile the assembly"
echo "read me" > payload/Grid/Support/ReadMe.txt
cat > setup.xml <<'XML'
<?xml version="1.0"?>
<Setup FileCount="2" Language="1033">
  <ProductInformation><PublicName>Components</PublicName><Version>15.2.5</Version></ProductInformation>
  <Products>
    <Product Name="Grid" AddToolBoxIcons="false" ID="1">
      <ProductInformation><PublicName>Vantrel Grid</PublicName></ProductInformation>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Grid.dll" Ngen="1" /></Registrations>
    </Product>
  </Products>
  <Eula>Licence for {ProductName}</Eula>
</Setup>
XML
echo '{"image": {"host": true}, "records": [{"type": "archive", "tree": "payload"}, {"type": "config", "file": "setup.xml"}]}' > setup.json
"$host_bin/vtbuild" setup.json -o setup.exe >/dev/null 2>err.txt || fail "builder: $(cat err.txt)"

# The planted programs leave a mark when they run.
mkdir -p run
for dir in "$work/run" "$work"; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/planted-ran.txt"\n' "$dir" "$work" > "$dir/ngen.exe"
  chmod +x "$dir/ngen.exe"
done

run_setup "$work/setup.exe" /Q /EULA:Accept /DEBUG
rc=$?
trace="$work/run/setup_trace.log"
[ "$rc" -eq 0 ] || fail "the install ended with exit code $rc"
[ ! -e "$work/planted-ran.txt" ] || fail "a planted ngen.exe was started: $(cat "$work/planted-ran.txt")"
grep -qF 'ngen.exe not found - the .NET 4 key has no InstallPath' "$trace" ||
  fail "the trace does not say why there are no native images"
grep -qF 'StartApp: ' "$trace" && fail "a program was started for native images: $(grep -F 'StartApp: ' "$trace")"
echo "planted_programs: ok"
