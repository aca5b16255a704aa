# Sourced by scripts that download from Debian's nginx as an independent
# server: it runs as a plain process of the script on a free loopback port,
# with its own configuration, prefix, logs and temporary folders in a folder
# of the caller (no system paths, no service).
#   nginx_start DIR FILE URL-PATH   serves FILE at http://127.0.0.1:$nginx_port/URL-PATH;
#                                   access log DIR/access.log (status, range, bytes)
#   nginx_start_tls DIR FILE URL-PATH CERT KEY SELF-CERT SELF-KEY
#                                   the same, and also over TLS with CERT at
#                                   https://127.0.0.1:$nginx_tls_port/URL-PATH and with
#                                   SELF-CERT at $nginx_self_port; on the TLS port,
#                                   /to-http redirects to the plain URL and
#                                   /to-localhost to https://localhost:$nginx_tls_port/URL-PATH
#   nginx_stop                      ends it
nginx_pid=""
nginx_tls=""  # extra server blocks, set by nginx_start_tls
nginx_start() {
  local dir="$1" file="$2" path="$3" attempt
  command -v nginx >/dev/null || { echo "FAIL: nginx is not installed (scripts/install-deps.sh)"; exit 1; }
  mkdir -p "$dir/tmp"
  for attempt in 1 2 3 4 5 6 7 8; do
    nginx_port=$((20000 + RANDOM % 40000))
    nginx_tls_port=$((nginx_port + 1)) nginx_self_port=$((nginx_port + 2))
    cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  log_format ranges '\$status "\$http_range" \$body_bytes_sent "\$http_referer"';
  access_log $dir/access.log ranges;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /$path { alias $file; }
  }
$(eval "echo \"$nginx_tls\"")
}
CONF
    : > "$dir/error.log"
    nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
    nginx_pid=$!
    local i
    for i in $(seq 50); do
      (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && return 0
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    nginx_stop
  done
  echo "FAIL: nginx did not start: $(tail -n 3 "$dir/error.log")"
  exit 1
}
nginx_start_tls() {
  local dir="$1" file="$2" path="$3"
  nginx_tls='  server {
    listen 127.0.0.1:$nginx_tls_port ssl;
    ssl_certificate '"$4"';
    ssl_certificate_key '"$5"';
    location = /'"$path"' { alias '"$file"'; }
    location = /to-http { return 302 http://127.0.0.1:$nginx_port/'"$path"'; }
    location = /to-localhost { return 302 https://localhost:$nginx_tls_port/'"$path"'; }
  }
  server {
    listen 127.0.0.1:$nginx_self_port ssl;
    ssl_certificate '"$6"';
    ssl_certificate_key '"$7"';
    location = /'"$path"' { alias '"$file"'; }
  }'
  nginx_start "$dir" "$file" "$path"
}
nginx_stop() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; fi
  nginx_pid=""
}
