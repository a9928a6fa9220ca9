#!/usr/bin/env bash
# Console host and operators meeting through the project's signaling server on loopback, as real
# processes under Wine: approval, rejection, renewal, the fourth operator, refusals at join, the
# end of a session on both sides, and a server that dies mid-session.
#   session_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"

start_e2e

start_signal_server "$work"
operator_login "$work/op1" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
for n in 2 3 4 5; do cp -r "$work/op1" "$work/op$n"; done

# start_host NAME: a console host reading commands from a fifo (fd of NAME kept open by us).
start_host() {
  local name=$1
  mkfifo "$work/$name.in"
  QBM_PROFILE_DIR=$(to_windows_path "$work/$name") "$QB_WINE_RUN" "$exe_test" host \
    <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  eval "${name}_pid=$!"
}
# start_join NAME CODE: an operator whose standard input stays open (its end would mean "exit").
start_join() {
  rm -f "$work/$1.in"
  mkfifo "$work/$1.in"
  QBM_PROFILE_DIR=$(to_windows_path "$work/$1") "$QB_WINE_RUN" "$exe_test" join "$2" \
    <"$work/$1.in" >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  eval "${1}_pid=$!"
  local fd
  exec {fd}>"$work/$1.in"
}
code_of() { wait_for_line "$work/$1.out" '^(SESSION|INVITE) ' 60 | tail -n1 | awk '{print $2}'; }
# nth_request N: the participant id of the host's Nth join request, waiting for it.
nth_request() {
  local line
  for _ in $(seq 300); do
    line=$(grep -E '^REQUEST ' "$work/host.out" | tr -d '\r' | sed -n "$1p")
    if [ -n "$line" ]; then
      echo "$line" | awk '{print $2}'
      return 0
    fi
    sleep 0.2
  done
  fail "no join request number $1"
}

mkdir -p "$work/host"
start_host host
exec 3>"$work/host.in"
code=$(code_of host)
[[ $code =~ ^[0-9]{8}$ ]] || fail "SESSION line without an 8-digit code: $code"

# A join to an unknown code is refused by the server.
unknown=$((10#$code == 99999999 ? 11111111 : 99999999))
QBM_PROFILE_DIR=$(to_windows_path "$work/op5") "$QB_WINE_RUN" "$exe_test" join "$unknown" </dev/null \
  >"$work/unknown.out" 2>"$work/unknown.err" && fail "a join to an unknown code succeeded"
grep -q "대상 PC가 오프라인이거나 코드가 만료되었거나 상담원이 이미 3명입니다." "$work/unknown.err" ||
  fail "unknown code: $(cat "$work/unknown.err")"

# Approval: both sides become READY and ask for ICE servers.
start_join op1 "$code"
id1=$(nth_request 1)
echo "approve $id1" >&3
wait_for_line "$work/host.out" "^READY $id1" 60 >/dev/null
wait_for_line "$work/op1.out" '^READY ' 60 >/dev/null

# Rejection ends that operator with the server's text.
start_join op2 "$code"
id2=$(nth_request 2)
echo "reject $id2" >&3
wait "$op2_pid" && fail "a rejected operator ended with success"
grep -q "고객이 연결을 거절했습니다." "$work/op2.err" || fail "reject: $(cat "$work/op2.err")"

# Three operators are the most; the fourth is refused.
approve_next() {
  local id
  id=$(nth_request $(($1 + 1)))
  echo "approve $id" >&3
  wait_for_line "$work/host.out" "^READY $id" 60 >/dev/null
}
start_join op3 "$code"
approve_next 2
start_join op4 "$code"
approve_next 3
QBM_PROFILE_DIR=$(to_windows_path "$work/op5") "$QB_WINE_RUN" "$exe_test" join "$code" </dev/null \
  >"$work/op5.out" 2>"$work/op5.err" && fail "a fourth operator got in"
grep -q "상담원이 이미 3명입니다." "$work/op5.err" || fail "fourth operator: $(cat "$work/op5.err")"

# A renewed code replaces the old one.
echo "renew" >&3
new_code=$(wait_for_line "$work/host.out" '^INVITE ' 60 | awk '{print $2}')
[[ $new_code =~ ^[0-9]{8}$ && $new_code != "$code" ]] || fail "renew gave '$new_code' after '$code'"

# "exit" ends the host and every operator; each prints "지원 종료".
echo "exit" >&3
exec 3>&-
wait "$host_pid" || fail "host exit: $(cat "$work/host.err")"
wait "$op1_pid" || true
grep -q "지원 종료" "$work/host.out" || fail "host did not print 지원 종료"
grep -q "지원 종료" "$work/op1.out" || fail "operator did not print 지원 종료"
# The console modes keep no history; only sessions under the main window record connections.
[ ! -e "$work/op1/history.json" ] || fail "a console session wrote history: $(cat "$work/op1/history.json")"

# A server killed mid-session ends both sides with the lost-connection text.
start_host host2
exec 4>"$work/host2.in"
code2=$(code_of host2)
start_join op5 "$code2"
id=$(wait_for_line "$work/host2.out" '^REQUEST ' 60 | awk '{print $2}')
echo "approve $id" >&4
wait_for_line "$work/op5.out" '^READY ' 60 >/dev/null
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
wait "$host2_pid" && fail "host2 ended with success after the server died"
wait "$op5_pid" && fail "operator ended with success after the server died"
grep -q "연결 서버와의 통신이 끊겼습니다." "$work/host2.err" || fail "host2: $(cat "$work/host2.err")"
grep -q "연결 서버와의 통신이 끊겼습니다." "$work/op5.err" || fail "op5: $(cat "$work/op5.err")"
exec 4>&-
echo "session e2e: all checks passed"
