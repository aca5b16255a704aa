# Sourced by scripts that download through Debian's squid as a forward
# proxy: it runs as a plain process of the script (no service) on free
# loopback ports, with its own configuration, cache, logs and pid file in a
# folder of the caller, and it ends by itself after a lifetime should the
# script not stop it. Squid drops root to the proxy user, so the caller's
# work folder is opened for passing through and the folder is the proxy
# user's.
#   squid_start DIR MODE [PORTS]
#       MODE "pass": nothing is cached, every request goes to the origin as
#       it is (ranges included); "cache": objects are cached whole (a range
#       request fetches the whole object from the origin once, and requests
#       that come while it arrives wait for it), and the clients' no-cache
#       headers do not bypass the cache. PORTS listening ports (1 by
#       default), $squid_port and $squid_ports (all of them); the access log
#       DIR/access.log has one line per request:
#         LOCAL-PORT METHOD URL RANGE STATUS BYTES SQUID-RESULT
#   squid_stop
#       ends it (at once: no grace period for open connections)
squid_pid=""
squid_lifetime=${squid_lifetime:-900}
squid_start() {
  local dir="$1" mode="$2" count="${3:-1}" attempt i
  command -v squid >/dev/null || { echo "FAIL: squid is not installed (scripts/install-deps.sh --tests)"; exit 1; }
  id proxy >/dev/null 2>&1 || { echo "FAIL: squid's proxy user does not exist"; exit 1; }
  mkdir -p "$dir/cache"
  chmod o+x "$work"
  local caching
  if [ "$mode" = cache ]; then
    caching="cache_dir ufs $dir/cache 256 4 16
cache_mem 64 MB
maximum_object_size 256 MB
maximum_object_size_in_memory 64 MB
range_offset_limit none
quick_abort_min -1 KB
collapsed_forwarding on
refresh_pattern . 60 100% 4320 ignore-reload override-expire"
  else
    caching="cache deny all"
  fi
  for attempt in 1 2 3 4 5 6 7 8; do
    squid_ports=()
    local base=$((20000 + RANDOM % 40000)) ports=""
    for ((i = 0; i < count; i++)); do
      squid_ports+=($((base + i)))
      ports+="http_port 127.0.0.1:$((base + i))"$'\n'
    done
    squid_port="${squid_ports[0]}"
    cat > "$dir/squid.conf" <<CONF
$ports
acl localhost src 127.0.0.1/32
http_access allow localhost
http_access deny all
tcp_outgoing_address 127.0.0.1
dns_nameservers 127.0.0.1
pid_filename $dir/squid.pid
cache_log $dir/cache.log
logformat clients %lp %rm %ru %{Range}>h %>Hs %<st %Ss
access_log stdio:$dir/access.log clients
cache_store_log none
coredump_dir $dir
cache_effective_user proxy
shutdown_lifetime 0 seconds
forwarded_for delete
via off
$caching
CONF
    [ "$mode" = cache ] && [ ! -d "$dir/cache/00" ] && { chown -R proxy "$dir"; squid -N -z -f "$dir/squid.conf" >/dev/null 2>&1; }
    rm -f "$dir/squid.pid"
    : > "$dir/access.log"
    : > "$dir/cache.log"
    chown -R proxy "$dir"
    timeout "$squid_lifetime" squid -N -f "$dir/squid.conf" >/dev/null 2>&1 &
    squid_pid=$!
    for i in $(seq 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/${squid_ports[$((count - 1))]}") 2>/dev/null && return 0
      kill -0 "$squid_pid" 2>/dev/null || break
      sleep 0.1
    done
    squid_stop
  done
  echo "FAIL: squid did not start: $(tail -n 3 "$dir/cache.log")"
  exit 1
}
squid_stop() {
  if [ -n "$squid_pid" ]; then kill "$squid_pid" 2>/dev/null; wait "$squid_pid" 2>/dev/null; fi
  squid_pid=""
}
