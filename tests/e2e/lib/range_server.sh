# Sourced by the scripts that serve a data file with our range server
# (tests/programs/range_server) on a free loopback port. Needs $host_bin,
# $work and a fail function.
#
#   range_server_start [--port PORT] FILE LOG FAULT...
#       serves FILE (LOG: its request log, "" for none) with the faults
#       given (the server's own arguments) on PORT (a free one by default);
#       sets $port and $server_pid
#   range_server_stop
#       stops the server, if one runs
server_pid=""
range_server_start() {
  local listen=0
  if [ "$1" = --port ]; then listen="$2"; shift 2; fi
  local file="$1" log="$2"
  shift 2
  range_server_stop
  rm -f "$work/port.txt"
  "$host_bin/range_server" "$file" --port "$listen" ${log:+--log "$log"} --lifetime-ms 600000 "$@" \
    > "$work/port.txt" 2>/dev/null &
  server_pid=$!
  local i
  for i in $(seq 100); do [ -s "$work/port.txt" ] && break; sleep 0.1; done
  port="$(head -n 1 "$work/port.txt")"
  [ -n "$port" ] || fail "the range server did not start"
}
range_server_stop() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  server_pid=""
}
