#!/usr/bin/env bash
# A console host and an operator of the test-server build that met through the project's
# signaling server build one peer connection: the file channels greet each other, the operator's
# pings come back as pongs and its diagnostics show the round-trip time and the path. With QBM_RELAY_ONLY=1 and a real coturn on
# loopback (credentials issued by the server) the path is a relay; a coturn that dies and comes
# back makes the host offer again with an ICE restart, and the connection recovers.
#   peer_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"

start_e2e
turn_pid=
e2e_extra_cleanup() { if [ -n "$turn_pid" ]; then kill "$turn_pid" 2>/dev/null || true; fi; }

free_udp_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

turn_port=$(free_udp_port)
turn_secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
relay_base=$((40000 + RANDOM % 20000))
cat >"$work/turnserver.conf" <<CONF
listening-ip=127.0.0.1
relay-ip=127.0.0.1
listening-port=$turn_port
min-port=$relay_base
max-port=$((relay_base + 200))
use-auth-secret
static-auth-secret=$turn_secret
realm=quillbeam.test
no-cli
no-tls
no-dtls
allow-loopback-peers
simple-log
userdb=$work/turndb
log-file=$work/turnserver.log
CONF
start_turn() {
  turnserver -c "$work/turnserver.conf" >>"$work/turnserver.out" 2>&1 &
  turn_pid=$!
  for _ in $(seq 100); do
    # Listening once its UDP socket shows in the kernel's table (local address 127.0.0.1:port).
    grep -q "0100007F:$(printf %04X "$turn_port") " /proc/net/udp && return 0
    sleep 0.1
  done
  fail "coturn did not start: $(cat "$work/turnserver.out")"
}
stop_turn() {
  kill "$turn_pid"
  wait "$turn_pid" 2>/dev/null || true
  turn_pid=
}

start_signal_server "$work" "\"ice\": {\"turn\": {\"urls\": [\"turn:127.0.0.1:$turn_port?transport=udp\"], \"secret\": \"$turn_secret\"}},"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null

# The DIAG lines that show a measured round-trip time.
measured() { grep -E '^DIAG .*  ·  [0-9]+ ms  ·  손실 ' "$work/$1-op.out" | tr -d '\r' || true; }

# Direct: the pings come back, the line shows a round-trip time and the direct path.
start_turn
run_pair direct
line=$(wait_for_line "$work/direct-op.out" '^DIAG 직접 연결  ·  [0-9]+ ms  ·  손실 ' 40) ||
  fail "no measured direct path: $(cat "$work/direct-op.err")"
echo "direct: $line"
# The file channel's greetings crossed: the host's reached the operator, and the operator's made
# the host open the file-clipboard channel, whose greeting reached the operator too.
wait_for_line "$work/direct-op.out" '^FILES \{"type":"batch-cap","fileClipboard":1\}' 20 >/dev/null ||
  fail "no batch-cap from the host"
wait_for_line "$work/direct-op.out" '^CLIPBOARD \{"type":"clip-hello"\}' 20 >/dev/null ||
  fail "no file-clipboard channel from the host"
# A console host hands the file clipboard to its only ready, approved operator: a fresh lease.
wait_for_line "$work/direct-op.out" '^CLIPBOARD \{"lease":"[0-9a-f]{32}","type":"clip-access"\}' 20 >/dev/null ||
  fail "no file-clipboard lease from the host"
end_pair direct

# Relay only: the path is the relay; coturn dies and comes back with its allocations gone, the
# host offers again with an ICE restart and the relayed connection is measured again.
export QBM_RELAY_ONLY=1
run_pair relay
line=$(wait_for_line "$work/relay-op.out" '^DIAG TURN 중계  ·  [0-9]+ ms  ·  손실 ' 40) ||
  fail "no measured relay path: $(cat "$work/relay-op.err")"
echo "relay: $line"
before=$(measured relay | wc -l)
stop_turn
sleep 2
start_turn
wait_for_line "$work/relay-op.out" '^RENEGOTIATED ' 45 >/dev/null || fail "no re-offer after the relay came back"
for _ in $(seq 150); do
  [ "$(measured relay | wc -l)" -gt "$((before + 1))" ] && break
  sleep 0.2
done
[ "$(measured relay | wc -l)" -gt "$((before + 1))" ] || fail "the relayed connection did not recover"
measured relay | tail -n1 | grep -q 'TURN 중계' || fail "recovered over another path: $(measured relay | tail -n1)"
renegotiations=$(grep -c '^RENEGOTIATED ' "$work/relay-op.out" || true)
echo "relay recovered after $renegotiations re-offer(s)"
end_pair relay
unset QBM_RELAY_ONLY
echo "peer e2e: ok"
