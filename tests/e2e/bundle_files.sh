#!/usr/bin/env bash
# Setup files made by the builder are read by the build under test: a plain,
# a nested, a marked and a web setup, connected by the BuilderFiles tests of
# vt_test_bundle (on the host directly, for the Windows build under Wine).
# The builder is a host tool: the Windows build takes it from the host build
# ($VT_HOST_BUILD, default build/host of the source tree).
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
vtbuild="$host_bin/vtbuild"
cd "$work"

# The configuration is carried, not loaded: the builder packs it unchecked.
printf '7z\274\257\047\034 archive of the e2e test' > a.7z
cat > a.xml <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Setup Name="Components" Version="15.2.5">
  <Product Name="Grid" PublicName="Vantrel Grid"/>
  <Product Name="Charts" PublicName="Vantrel Charts"/>
</Setup>
XML
cat > plain.json <<'JSON'
{"image": {"host": true}, "records": [{"type": "archive", "file": "a.7z"}, {"type": "config", "file": "a.xml", "check": false}]}
JSON
nested() {
  cat <<JSON
{"image": {"host": true}, "records": [{"type": "archive", "file": "a.7z"}, {"type": "config", "file": "a.xml", "check": false},
  {"type": "nested", "name": "VantrelInner-15.2.5.exe", "file": "plain.exe", "marked": $1}]}
JSON
}
nested false > nested.json
nested true > marked.json
cat > web.json <<'JSON'
{"image": {"host": true}, "records": [
  {"type": "web", "file": "plain.exe", "url": "https://dl.vantrel.example/Install-15.2.5-Plexora.aspx",
   "fileName": "VantrelComponents-15.2.5.exe"},
  {"type": "config", "file": "a.xml", "check": false}]}
JSON
for name in plain nested marked web; do
  "$vtbuild" "$name.json" -o "$name.exe" 2>/dev/null || { echo "FAIL: builder refused $name.json"; "$vtbuild" "$name.json" -o "$name.exe"; exit 1; }
done

gtest_group vt_test_bundle 'BuilderFiles.*' plain VT_BUNDLE_FILES="Z:$(echo "$work" | tr / '\\')"
echo "bundle_files: ok"
