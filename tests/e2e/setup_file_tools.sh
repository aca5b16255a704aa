#!/usr/bin/env bash
# The builder's output as a release engineer ships it: the same manifest and
# payload built in two folders, with other time stamps on the payload, give
# the same bytes; --list shows the bundle, its products and files, and the
# web data file beside the setup file; --verify finds one changed byte of a
# container and one of a data file; a setup file signed with a test CA's key
# verifies with osslsigncode, still holds its container, passes its self
# check and installs, and fails the verification after one changed byte.
# Arguments: BUILD-DIR SOURCE-DIR BACKEND (the builder is a host tool).
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # the builder is a host tool
bin="$build/bin"
export VTSETUP_MACHINE="$work/machine"

# --- reproducible: two folders, other mtimes, same bytes
for side in a b; do
  mkdir -p "$work/$side"
  cp -r "$src/tools/demo/." "$work/$side/"
done
find "$work/a" -exec touch -h -d '2001-02-03 04:05:06' {} +
find "$work/b" -exec touch -h -d '2024-10-11 12:13:14' {} +
chmod -R g+w "$work/b/payload"
"$bin/vtbuild" "$work/a/manifest.json" -o "$work/a.exe" >/dev/null || fail "build a"
"$bin/vtbuild" "$work/b/manifest.json" -o "$work/b.exe" >/dev/null || fail "build b"
cmp "$work/a.exe" "$work/b.exe" || fail "two builds of the same manifest and payload differ"

# --- the listing of the nested demo
list="$("$bin/vtbuild" --list "$work/a.exe")" || fail "--list: $list"
for want in "record 7 (nested setup)" "bundle 1: Components 15.2.5 (Full)" \
  "data: nested in VantrelComponents-15.2.5.exe" "main product: Components" \
  "product Grid: core files, source code, demos" "archive: 19 files" "Bin\\Vantrel.Grid.dll  3584"; do
  grep -qF -- "$want" <<<"$list" || fail "--list lacks \"$want\":"$'\n'"$list"
done
"$bin/vtbuild" --verify "$work/a.exe" | grep_q "verified$" || fail "--verify refuses a sound file"
# One byte inside the nested archive changed: the digests of both containers
# cover it.
cp "$work/a.exe" "$work/bad.exe"
at=$(( $(stat -c %s "$work/bad.exe") - 3000 ))
printf 'X' | dd of="$work/bad.exe" bs=1 seek="$at" conv=notrunc status=none
out="$("$bin/vtbuild" --verify "$work/bad.exe")" && fail "--verify passed a changed file"
grep -q "container digest WRONG" <<<"$out" || fail "--verify does not name the digest: $out"

# --- a web bundle with its data file beside it
cd "$work/a" || fail "cd"
cat > web.json <<'JSON'
{"image": {"host": true}, "records": [
  {"type": "web", "file": "../data.exe", "url": "https://downloads.example/Install-15.2.5-Plexora.aspx",
   "fileName": "data.exe"},
  {"type": "config", "file": "setup.xml"}]}
JSON
cat > data.json <<'JSON'
{"image": {"host": true}, "records": [
  {"type": "archive", "tree": "payload", "passwordFrom": "setup.xml"},
  {"type": "config", "file": "setup.xml"}]}
JSON
"$bin/vtbuild" data.json -o ../data.exe >/dev/null || fail "data file"
"$bin/vtbuild" web.json -o ../web.exe >/dev/null || fail "web setup"
list="$("$bin/vtbuild" --list --verify ../web.exe)" || fail "--list --verify web: $list"
for want in "record 6 (web data file)" "data: web, https://downloads.example/Install-15.2.5-Plexora.aspx, file data.exe" \
  "block(s)" "(beside the setup file)" "archive: 19 files" "data.exe: all " "verified"; do
  grep -qF -- "$want" <<<"$list" || fail "--list --verify of the web setup lacks \"$want\":"$'\n'"$list"
done
printf 'X' | dd of=../data.exe bs=1 seek=3000000 conv=notrunc status=none
out="$("$bin/vtbuild" --verify ../web.exe)" && fail "--verify passed a changed data file"
grep -q "data.exe: block 2 has a WRONG digest" <<<"$out" || fail "--verify does not name the block: $out"
cd "$work" || fail "cd"

# --- signing
if ! command -v osslsigncode >/dev/null || ! command -v openssl >/dev/null; then
  fail "osslsigncode and openssl are needed to check signing (scripts/install-deps.sh --tests)"
fi
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Vantrel Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null || fail "CA"
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Vantrel Test Signer" 2>/dev/null ||
  fail "signer request"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem -days 2 \
  -extfile signer.ext 2>/dev/null || fail "signer certificate"
secret="s3cret-$$-pass"
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 -passout "pass:$secret" ||
  fail "p12"
row_sign() {  # the password from a file
  printf '%s\n' "$secret" > pass.txt
  VTBUILD_SIGN_PASSWORD_FILE="$work/pass.txt" "$bin/vtbuild" "$work/a/manifest.json" -o "$work/signed.exe" \
    --sign "$work/signer.p12" > sign.out 2>&1
}
row_sign || fail "signing: $(cat sign.out)"
grep -q ", signed)" sign.out || fail "the success line does not say signed: $(cat sign.out)"
grep -qF "$secret" sign.out && fail "the password was shown"
osslsigncode verify -CAfile ca.pem -in signed.exe > verify.out 2>&1 || fail "signed file does not verify: $(cat verify.out)"
# The signature lies behind the container end: the container is the same bytes.
size=$(stat -c %s a.exe)
cmp -n "$size" <(dd if=signed.exe bs=1M status=none | tail -c +513 | head -c $((size - 512))) \
  <(tail -c +513 a.exe | head -c $((size - 512))) || fail "signing changed the container"
"$bin/vtbuild" --verify signed.exe | grep_q "verified$" || fail "the signed file's container digest is wrong"
# A wrong password and no password are said in words, the password not.
out="$(VTBUILD_SIGN_PASSWORD=wrong "$bin/vtbuild" a/manifest.json -o w.exe --sign signer.p12 2>&1)" &&
  fail "a wrong password signed"
grep -q "failed (osslsigncode exit status" <<<"$out" || fail "a wrong password is not said: $out"
out="$(env -u VTBUILD_SIGN_PASSWORD -u VTBUILD_SIGN_PASSWORD_FILE "$bin/vtbuild" a/manifest.json -o w.exe --sign signer.p12 2>&1)" &&
  fail "signing without a password"
grep -q "needs the key's password" <<<"$out" || fail "no password is not said: $out"
# The signed file installs, after its self check.
"$bin/vtmachine" create >/dev/null || fail "machine"
mkdir run && (cd run && "$bin/vtsetup" "$work/signed.exe" /Q /EULA:Accept /DEBUG > out.txt 2>&1) ||
  fail "the signed file does not install: $(cat run/out.txt)"
trace="$(tr -d '\r' < run/setup_trace.log)"
grep -q "Processed file count - 19" <<<"$trace" || fail "the signed file did not extract its 19 files"
[ -f "$("$bin/vtmachine" path 'C:\Program Files (x86)\Vantrel 15.2\Components\Bin\Framework\Vantrel.Grid.dll')" ] ||
  fail "the signed file installed no Grid assembly"
# One changed byte of the container: the signature no longer verifies.
at=$(( size - 5000 ))
printf 'X' | dd of=signed.exe bs=1 seek="$at" conv=notrunc status=none
osslsigncode verify -CAfile ca.pem -in signed.exe > verify.out 2>&1 && fail "a changed signed file verifies"
echo "setup_file_tools: ok"
