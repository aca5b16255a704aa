#!/usr/bin/env bash
# Web installs through Debian's squid as a forward proxy that caches
# nothing: a download from nginx through it, a download whose answers are
# cut (our range server) and resumed through it, and on the host an HTTPS
# download through its CONNECT tunnel with a test certificate authority.
# The host takes the proxy from http_proxy and https_proxy; under Wine the
# program's WinINet takes the system's settings (the proxy server of the
# prefix's Internet Settings), with no proxy variable set.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/range_server.sh"
source "$(dirname "$0")/lib/nginx.sh"
source "$(dirname "$0")/lib/squid.sh"
on_exit range_server_stop
on_exit nginx_stop
on_exit squid_stop
show_on_failure "$work/run/output.txt" output 12
show_on_failure "$work/squid/access.log" "squid access" 12
show_on_failure "$work/squid/cache.log" "squid" 6
show_on_failure "$work/nginx/access.log" "nginx access" 12
show_on_failure "$work/cut.txt" "range server" 12
show_on_failure "$work/run/setup_trace.log" trace 12
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
[ -x "$host_bin/range_server" ] || fail "no range server at $host_bin/range_server"
machine_start
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY ALL_PROXY all_proxy SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE

components_grid_size=4000000 components_setup full 5 plain
copy_name=VantrelComponents-15.2.5.exe
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
path=Install-15.2.5-Plexora.aspx
make_web() {  # NAME URL
  build_setup "$work/$1.exe" "{\"type\": \"web\", \"file\": \"$work/full.exe\", \"url\": \"$2\",
    \"fileName\": \"$copy_name\"}, {\"type\": \"config\", \"file\": \"$work/components-5.xml\"}"
}
squid_start "$work/squid" pass
proxy="127.0.0.1:$squid_port"
if [ "$backend" != host ]; then
  # The system's proxy settings, as the control panel writes them.
  settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
  "$VT_WINE64" reg add "$settings" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1 &&
    "$VT_WINE64" reg add "$settings" /v ProxyServer /t REG_SZ /d "$proxy" /f >/dev/null 2>&1 &&
    "$VT_WINE64" reg add "$settings" /v ProxyOverride /t REG_SZ /d "" /f >/dev/null 2>&1 ||
    fail "cannot set the proxy in the prefix's registry"
fi
# install NAME VARIABLE=VALUE...: a quiet install through the proxy that
# must succeed and leave the served file; then an uninstall.
install() {
  local name="$1" rc
  shift
  rm -f "$work/run/setup_trace.log"
  mkdir -p "$work/run"
  if [ "$backend" = host ]; then
    env http_proxy="http://$proxy" https_proxy="http://$proxy" "$@" \
      bash -c 'cd "$1" && "$2" "$3" /Q /EULA:Accept /DEBUG > output.txt 2>&1' _ "$work/run" \
      "$build/bin/vtsetup" "$work/$name.exe"
    rc=$?
  else
    run_setup "$work/$name.exe" /Q /EULA:Accept /DEBUG; rc=$?
  fi
  [ "$rc" -eq 0 ] || fail "$name: exit code $rc"
  D="$(reg_value "$bundle_key" RootDirectory)" || fail "$name: nothing installed"
  cmp -s "$work/full.exe" "$(host_path "$D")/$copy_name" || fail "$name: the data file is not the served one"
  run_setup "$(host_path "$D")/$copy_name" /Q -U; rc=$?
  [ "$rc" -eq 0 ] || fail "$name: uninstall: exit code $rc"
  rm -f "$(host_path "$D")/$copy_name"
}
# proxied URL: the lines of the proxy's log for URL (requests that went
# through it).
proxied() { awk -v u="$1" '$3 == u' "$work/squid/access.log"; }

# A download through the proxy from nginx.
nginx_start "$work/nginx" "$work/full.exe" "$path"
url="http://127.0.0.1:$nginx_port/$path"
make_web plain "$url"
install plain
[ -n "$(proxied "$url" | awk '$2 == "GET" && $5 == 206')" ] ||
  fail "plain: no range went through the proxy: $(cat "$work/squid/access.log")"
[ "$(grep -c '^206 ' "$work/nginx/access.log")" -eq "$(proxied "$url" | wc -l)" ] ||
  fail "plain: the origin saw other requests than the proxy passed on"

# Every answer is cut after 3 MB: the download resumes through the proxy
# with ranges from the blocks still missing, and no block is asked for twice.
range_server_start "$work/full.exe" "$work/cut.txt" --default drop:3000000
url="http://127.0.0.1:$port/$path"
make_web cut "$url"
install cut
[ "$(proxied "$url" | wc -l)" -ge 3 ] || fail "cut: fewer than 3 requests through the proxy"
[ "$(wc -l < "$work/cut.txt")" -eq "$(proxied "$url" | wc -l)" ] ||
  fail "cut: the range server saw other requests than the proxy passed on"
[ -n "$(awk '$1 > 0' "$work/cut.txt")" ] || fail "cut: no range from a later block reached the server"
twice="$(cut -d' ' -f1 "$work/cut.txt" | sort | uniq -d)"
[ -z "$twice" ] || fail "cut: blocks asked for twice (from $twice)"
range_server_stop

# HTTPS through the proxy's CONNECT tunnel (host: Wine's WinINet checks
# certificates against the Windows store, which the test authority does not
# reach).
if [ "$backend" = host ]; then
  command -v openssl >/dev/null || fail "openssl is not installed"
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
  nginx_stop
  rm -f "$work/nginx/access.log"
  nginx_start_tls "$work/nginx" "$work/full.exe" "$path" "$pki/server.pem" "$pki/server.key" \
    "$pki/server.pem" "$pki/server.key"
  make_web tls "https://127.0.0.1:$nginx_tls_port/$path"
  install tls SSL_CERT_FILE="$pki/ca.pem"
  awk -v t="127.0.0.1:$nginx_tls_port" '$2 == "CONNECT" && $3 == t' "$work/squid/access.log" | grep_q . ||
    fail "tls: no CONNECT tunnel through the proxy: $(tail -n 5 "$work/squid/access.log")"
  grep_q '^206 ' "$work/nginx/access.log" || fail "tls: nginx served no range"
else
  echo "web_proxy: HTTPS through the proxy is checked on the host only"
fi
echo "web_proxy: ok"
