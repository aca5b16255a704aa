#!/usr/bin/env bash
# Web installs over HTTPS from Debian's nginx with certificates of a test
# certificate authority made here with openssl: the authority is trusted
# through SSL_CERT_FILE or CURL_CA_BUNDLE; without it, with a self-signed
# certificate or with a certificate made out for another host, the download
# is refused and the failure names the certificate problem; a redirect from
# https to http is refused.
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # Wine's WinINet checks certificates against the Windows store, which a test authority does not reach
command -v openssl >/dev/null || fail "openssl is not installed"
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/nginx.sh"
on_exit nginx_stop
show_on_failure "$work/run/output.txt" output 12
show_on_failure "$work/nginx/access.log" "nginx access" 12
show_on_failure "$work/nginx/error.log" "nginx error" 12
show_on_failure "$work/run/setup_trace.log" trace 12
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE

# The test authority, a server certificate it signs for 127.0.0.1 only, and
# a self-signed one.
pki="$work/pki"
mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vantrel Test CA" -keyout "$pki/ca.key" \
  -out "$pki/ca.pem" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  2>"$pki/err.txt" || fail "openssl: $(cat "$pki/err.txt")"
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$pki/server.key" -out "$pki/server.csr" \
  2>"$pki/err.txt" || fail "openssl: $(cat "$pki/err.txt")"
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$pki/ext.txt"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/ext.txt" -out "$pki/server.pem" 2>"$pki/err.txt" || fail "openssl: $(cat "$pki/err.txt")"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$pki/self.key" -out "$pki/self.pem" 2>"$pki/err.txt" || fail "openssl: $(cat "$pki/err.txt")"

components_grid_size=2000000 components_setup full 5 plain
copy_name=VantrelComponents-15.2.5.exe
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
path=Install-15.2.5-Plexora.aspx
nginx_start_tls "$work/nginx" "$work/full.exe" "$path" "$pki/server.pem" "$pki/server.key" "$pki/self.pem" "$pki/self.key"
make_web() {  # NAME URL
  build_setup "$work/$1.exe" "{\"type\": \"web\", \"file\": \"$work/full.exe\", \"url\": \"$2\",
    \"fileName\": \"$copy_name\"}, {\"type\": \"config\", \"file\": \"$work/components-5.xml\"}"
}
# installs NAME VARIABLE=VALUE...: a quiet install with the variables set;
# a successful one is uninstalled again.
installs() {
  local name="$1" rc
  shift
  rm -f "$work/run/setup_trace.log"
  env "$@" bash -c 'cd "$1" && "$2" "$3" /Q /EULA:Accept /DEBUG > output.txt 2>&1' _ "$work/run" \
    "$build/bin/vtsetup" "$work/$name.exe"
  rc=$?
  [ "$rc" -eq 0 ] || return 1
  D="$(reg_value "$bundle_key" RootDirectory)" || fail "$name: exit code 0 but nothing installed"
  cmp -s "$work/full.exe" "$(host_path "$D")/$copy_name" || fail "$name: the data file is not the served one"
  run_setup "$(host_path "$D")/$copy_name" /Q -U; rc=$?
  [ "$rc" -eq 0 ] || fail "$name: uninstall: exit code $rc"
  rm -f "$(host_path "$D")/$copy_name"
}
# refused NAME PATTERN VARIABLE=VALUE...: the install fails and the trace
# says why (PATTERN, an extended regular expression).
refused() {
  local name="$1" pattern="$2"
  shift 2
  installs "$name" "$@" && fail "$name: the download was not refused"
  mkdir -p "$work/run"
  local words
  words="$(tr -d '\r' < "$work/run/setup_trace.log" | grep -a -o "The download of $copy_name from .*" | head -n 1)"
  [ -n "$words" ] || fail "$name: the trace does not say what failed"
  has "$words" "$pattern" || fail "$name: the failure does not say '$pattern': $words"
  # The installation stays recorded as begun and unfinished; no product is.
  [ "$(reg_value "$bundle_key" Incomplete)" = 1 ] || fail "$name: the refused install is not recorded as unfinished"
  reg_has "$bundle_key\\Grid" && fail "$name: the refused install recorded a product"
  return 0
}
mkdir -p "$work/run"
tls="https://127.0.0.1:$nginx_tls_port"
make_web trusted "$tls/$path"
installs trusted SSL_CERT_FILE="$pki/ca.pem" || fail "trusted through SSL_CERT_FILE: the install failed"
installs trusted CURL_CA_BUNDLE="$pki/ca.pem" || fail "trusted through CURL_CA_BUNDLE: the install failed"
refused trusted 'certificate.*(local issuer|unable to get)' X=1
make_web self "https://127.0.0.1:$nginx_self_port/$path"
refused self 'certificate.*self.signed' SSL_CERT_FILE="$pki/ca.pem"
make_web otherhost "https://localhost:$nginx_tls_port/$path"
refused otherhost "certificate.*(subject name|match).*localhost" SSL_CERT_FILE="$pki/ca.pem"
make_web tohttp "$tls/to-http"
refused tohttp 'from https to http' SSL_CERT_FILE="$pki/ca.pem"
grep -q '^206 ' "$work/nginx/access.log" || fail "nginx served no range"
echo "web_https: ok"
