#!/usr/bin/env bash
# Setup files made by the builder are read by the build under test: a plain,
# a nested, a marked and a web setup, connected by the BuilderFiles tests of
# vt_test_bundle (on the host directly, for the Windows build under Wine).
# The builder is a host tool: the Windows build takes it from the host build
# ($VT_HOST_BUILD, default build/host of the source tree).
set -u
build="$1" src="$2" backend="$3"
source "$(dirname "$0")/lib/host_tools.sh"
vtbuild="$host_bin/vtbuild"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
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

# A signed copy of the nested setup (its signature behind the container end)
# goes through the program's self check too.
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=Vantrel Test" \
    -addext extendedKeyUsage=codeSigning 2>/dev/null &&
    openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.p12 -passout pass:test-only ||
    { echo "FAIL: no test key"; exit 1; }
  VTBUILD_SIGN_PASSWORD=test-only "$vtbuild" nested.json -o signed.exe --sign key.p12 >/dev/null ||
    { echo "FAIL: builder could not sign nested.json"; exit 1; }
  export VT_BUNDLE_SIGNED=1
else
  echo "bundle_files: the signed setup file is not checked (no osslsigncode or openssl)"
fi
export VT_BUNDLE_FILES="Z:$(echo "$work" | tr / '\\')"
if [ "$backend" = host ]; then
  out="$("$build/bin/vt_test_bundle" --gtest_filter='BuilderFiles.*' 2>&1)"
else
  out="$("$src/scripts/wine-run" "$build/bin/vt_test_bundle.exe" --gtest_filter='BuilderFiles.*' 2>&1)"
fi
rc=$?
echo "$out" | tail -n 30
[ $rc -eq 0 ] || { echo "FAIL: BuilderFiles tests failed"; exit 1; }
echo "$out" | grep -q '\[  PASSED  \] 4 tests' || { echo "FAIL: the BuilderFiles tests did not all run"; exit 1; }
