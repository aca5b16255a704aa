#!/usr/bin/env bash
# Extraction end to end: the builder makes setup files whose archives hold a
# payload tree, and the ExtractionFiles tests of vt_test_bundle extract from
# them through a data source's requests (on the host directly, for the
# Windows build under Wine with the Windows archive module).
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
vtbuild="$host_bin/vtbuild"
cd "$work"

mkdir -p payload/Bin/Framework/Design payload/Docs payload/Evil
printf 'first library' > payload/Bin/a.dll
head -c 200000 /dev/urandom > payload/Bin/b.dll
# Long-range repeats: x.dll holds b.dll again behind other bytes.
{ head -c 50000 /dev/urandom; cat payload/Bin/b.dll; } > payload/Bin/Framework/x.dll
printf 'designer' > payload/Bin/Framework/Design/y.dll
printf 'read me\r\n' > payload/Docs/readme.txt
: > payload/Docs/empty.txt
printf 'inside' > payload/Evil/ok.txt

# Configurations that give the archive its password; the tests load no
# bundle from them, so the builder packs them unchecked.
config() {  # NAME
  cat <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup FileCount="10" Language="1033">
  <ProductInformation><PublicName>$1</PublicName><Version>15.2.5</Version><DisplayVersion>15.2</DisplayVersion></ProductInformation>
  <Products><Product Name="$1"><ProductInformation><PublicName>$1</PublicName></ProductInformation></Product></Products>
</Setup>
XML
}
config Components > one.xml
config Reporting > other.xml
files='"files": [{"name": "Evil\\..\\..\\evil.txt", "text": "escaped"},
  {"name": "Zzz\\last1.txt", "text": ""}, {"name": "Zzz\\last2.txt", "text": ""}]'
cat > main.json <<JSON
{"image": {"host": true}, "records": [
  {"type": "archive", "tree": "payload", $files}, {"type": "config", "file": "one.xml", "check": false}]}
JSON
cat > wrong.json <<JSON
{"image": {"host": true}, "records": [
  {"type": "archive", "tree": "payload", $files, "passwordFrom": "other.xml"}, {"type": "config", "file": "one.xml", "check": false}]}
JSON
for name in main wrong; do
  "$vtbuild" "$name.json" -o "$name.exe" 2>err.txt || fail "builder refused $name.json: $(cat err.txt)"
done

gtest_group vt_test_bundle 'ExtractionFiles.*' plain VT_EXTRACTION_FILES="Z:$(echo "$work" | tr / '\\')" \
  VT_ARCHIVE_MODULE="Z:$(echo "$src/.deps/7z-win/x64/7z.dll" | tr / '\\')"
echo "extraction_files: ok"
