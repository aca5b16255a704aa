#!/usr/bin/env bash
# Many web installs at once (VT_WEB_CLIENTS, 6 by default), each on a
# machine of its own, through one caching squid in front of one nginx
# origin: every install ends with the served data file byte for byte, the
# origin serves each block about once (the proxy's cache answers the rest)
# and no client asks for a block twice. Each client reaches the proxy on a
# port of its own, so that the proxy's log tells the clients apart. Prints
# the figures: wall time, the origin's requests and bytes, each client's
# requests. Host only: a Wine prefix per client is more than the test is
# about.
source "$(dirname "$0")/lib/prologue.sh"
only_backend host
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/nginx.sh"
source "$(dirname "$0")/lib/squid.sh"
on_exit nginx_stop
on_exit squid_stop
show_on_failure "$work/squid/access.log" "squid access" 20
show_on_failure "$work/squid/cache.log" "squid" 6
show_on_failure "$work/nginx/access.log" "nginx access" 12
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY ALL_PROXY all_proxy
clients="${VT_WEB_CLIENTS:-6}"

components_grid_size=8000000 components_setup full 5 plain
copy_name=VantrelComponents-15.2.5.exe
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
path=Install-15.2.5-Plexora.aspx
size=$(stat -c %s "$work/full.exe")
blocks=$(((size - 1) / 1048576 + 1))
nginx_start "$work/nginx" "$work/full.exe" "$path"
squid_start "$work/squid" cache "$clients"
build_setup "$work/web.exe" "{\"type\": \"web\", \"file\": \"$work/full.exe\",
  \"url\": \"http://127.0.0.1:$nginx_port/$path\", \"fileName\": \"$copy_name\"},
  {\"type\": \"config\", \"file\": \"$work/components-5.xml\"}"

started=$(date +%s%N)
pids=()
for ((i = 0; i < clients; i++)); do
  mkdir -p "$work/c$i/run"
  VTSETUP_MACHINE="$work/c$i/machine" "$host_bin/vtmachine" create >/dev/null || fail "client $i: vtmachine create"
  (cd "$work/c$i/run" && VTSETUP_MACHINE="$work/c$i/machine" http_proxy="http://127.0.0.1:${squid_ports[$i]}" \
    exec "$build/bin/vtsetup" "$work/web.exe" /Q /EULA:Accept /DEBUG > output.txt 2>&1) &
  pids+=($!)
done
failed=""
for ((i = 0; i < clients; i++)); do
  wait "${pids[$i]}" || failed+=" $i"
done
wall_ms=$((($(date +%s%N) - started) / 1000000))
for ((i = 0; i < clients; i++)); do show_on_failure "$work/c$i/run/output.txt" "client $i" 5; done
[ -z "$failed" ] || fail "clients that failed:$failed"
for ((i = 0; i < clients; i++)); do
  D="$(VTSETUP_MACHINE="$work/c$i/machine" "$host_bin/vtmachine" path "$(VTSETUP_MACHINE="$work/c$i/machine" \
    reg_value "$bundle_key" RootDirectory)")" || fail "client $i: nothing installed"
  cmp -s "$work/full.exe" "$D/$copy_name" || fail "client $i: the data file is not the served one"
done

# The origin: each block about once (a whole-object fetch by the proxy, or
# ranges it passed on), never the file again and again.
origin_requests=$(wc -l < "$work/nginx/access.log")
origin_bytes=$(awk '{ s += $3 } END { print s + 0 }' "$work/nginx/access.log")
echo "web_many_clients: $clients clients, data file $size bytes ($blocks blocks), wall time $wall_ms ms"
echo "web_many_clients: origin: $origin_requests requests, $origin_bytes bytes"
[ "$origin_bytes" -le $((size * 3 / 2)) ] ||
  fail "the origin served $origin_bytes bytes for $clients clients of a $size-byte file"
# Each client: its requests through the proxy, none asking for a block twice.
for ((i = 0; i < clients; i++)); do
  awk -v p="${squid_ports[$i]}" '$1 == p && $2 == "GET"' "$work/squid/access.log" > "$work/c$i/requests.txt"
  n=$(wc -l < "$work/c$i/requests.txt")
  echo "web_many_clients: client $i: $n requests: $(awk '{ printf "%s %s %s; ", $4, $7, $6 }' "$work/c$i/requests.txt")"
  [ "$n" -ge 1 ] || fail "client $i: no request went through the proxy"
  twice="$(awk '{ print $4 }' "$work/c$i/requests.txt" | sort | uniq -d)"
  [ -z "$twice" ] || fail "client $i: blocks asked for twice ($twice)"
done
echo "web_many_clients: ok"
