#!/usr/bin/env bash
# A misbehaving signaling server (hostile_server.py) against a real console host (with a device
# password, so its profile holds device.bin) and a real operator (with a saved login) under
# Wine: messages at and over the 128 KiB limit, whole and in fragments, a 10 MB message, text that
# is not JSON, junk and keys of the wrong kind, an answer from a peer the host never admitted, a
# flood of join requests, a silent server, close codes and a server that breaks the handshake.
# Every case ends with its text or goes on answering the next valid message; the 10 MB message
# does not raise the peak memory of the process; the profile files stay byte for byte as they were.
# The cases run in parallel.
#   hostile_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
server_py="$QB_SOURCE_DIR/apps/desktop/tests/main/hostile_server.py"
start_e2e

lost="연결 서버와의 통신이 끊겼습니다."
unreachable="연결 서버에 접속할 수 없습니다. 서버 설정과 실행 여부를 확인하세요."
timeout_text="서버 응답 시간이 초과되었습니다."
# Far below the 10 MB that a client holding the message would need, far above the noise.
growth_limit_kib=3072
# Requests waiting for the customer cost a little each; an open question box under Wine costs
# more than 1 MB, so this is room for a few boxes, not one per request.
flood_growth_limit_kib=32768

# Each case runs in its own subshell with its folder $dir; the processes it starts are listed in
# $dir/pids so that the script's clean-up reaches them.
e2e_extra_cleanup() {
  local f p
  for f in "$work"/*/pids; do
    [ -f "$f" ] || continue
    while read -r p; do kill "$p" 2>/dev/null || true; done <"$f"
  done
}
remember_pid() { echo "$1" >>"$dir/pids"; }

# Waits up to SECONDS for the file to exist.
wait_for_file() {
  local deadline=$((SECONDS + $2))
  until [ -s "$1" ]; do
    [ $SECONDS -lt $deadline ] || fail "no $1 after $2 s"
    sleep 0.1
  done
}

# start_server SCENARIO: the hostile server with its `go` fifo held open on fd 8.
start_server() {
  mkfifo "$dir/go"
  python3 "$server_py" serve "$1" "$dir/port" <"$dir/go" >"$dir/server.log" 2>&1 &
  remember_pid $!
  exec 8>"$dir/go"
  wait_for_file "$dir/port" 20
  export QBM_SERVER="ws://127.0.0.1:$(cat "$dir/port")"
}

# start_client ROLE: "host" (password-host) or "operator" (join 12345678, logged in first), its
# standard input a fifo held open on fd 9. Sets client (the wrapper measuring peak memory).
start_client() {
  role=$1
  mkdir -p "$dir/profile"
  if [ "$role" = operator ]; then
    operator_login "$dir/profile" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
    profile_snapshot >"$dir/profile.before"
  fi
  mkfifo "$dir/in"
  local mode=(password-host)
  [ "$role" = operator ] && mode=(join 12345678)
  QBM_PROFILE_DIR=$(to_windows_path "$dir/profile") python3 "$server_py" peak-rss "$dir/peak" \
    "$QB_WINE_RUN" "$exe_test" "${mode[@]}" <"$dir/in" >"$dir/out" 2>"$dir/err" &
  client=$!
  remember_pid $client
  exec 9>"$dir/in"
  [ "$role" = host ] && echo "hostile server test password" >&9
  return 0
}

# The Linux process of the Windows program under the wrapper (Wine may start helpers first).
find_exe() {
  local deadline=$((SECONDS + 30)) p
  exe=
  while [ -z "$exe" ]; do
    for p in $(cat "/proc/$client/task/$client/children" 2>/dev/null); do
      if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q "$(basename "$exe_test")"; then exe=$p; fi
    done
    [ -n "$exe" ] || kill -0 "$client" 2>/dev/null || fail "the client ended: $(cat "$dir/err")"
    [ $SECONDS -lt $deadline ] || fail "no Windows process under $client"
    [ -n "$exe" ] || sleep 0.1
  done
  remember_pid "$exe"
}

profile_snapshot() { (cd "$dir/profile" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

# The session is up: the host's device.bin exists from here on.
session_started() {
  wait_for_line "$dir/out" '^SESSION ' 60 >/dev/null || fail "no SESSION line"
  [ -f "$dir/profile.before" ] || profile_snapshot >"$dir/profile.before"
}

high_water_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$exe/status"; }

# Waits up to SECONDS for the client to end; sets status.
wait_end() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$client" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "still running after $1 s; out: $(cat "$dir/out") err: $(cat "$dir/err")"
    sleep 0.2
  done
  status=0
  wait "$client" || status=$?
}

# The client ended with the error TEXT after its session loop ran ("지원 종료").
expect_error_end() {
  local text=$1 seconds=${2:-60}
  wait_end "$seconds"
  [ "$status" != 0 ] || fail "ended with success; err: $(cat "$dir/err")"
  grep -qF "$text" "$dir/err" || fail "expected \"$text\"; err: $(cat "$dir/err")"
  grep -q "지원 종료" "$dir/out" || fail "no 지원 종료 line; out: $(cat "$dir/out")"
}

# The client ends normally at the "exit" command after what the case checked.
expect_exit_command() {
  echo exit >&9
  wait_end 60
  [ "$status" = 0 ] || fail "exit command: status $status; err: $(cat "$dir/err")"
}

profile_kept() {
  profile_snapshot >"$dir/profile.after"
  diff "$dir/profile.before" "$dir/profile.after" >/dev/null ||
    fail "the profile changed: $(diff "$dir/profile.before" "$dir/profile.after")"
}

probe_line() { [ "$role" = host ] && echo '^INVITE 87654321' || echo '^CONTROL null'; }

# --- the cases ---

# Exactly 131072 bytes, in one frame and in fragments, are a message like any other.
case_limit_exact() {
  start_server limit-exact
  start_client "$1"
  session_started
  wait_for_line "$dir/out" "$(probe_line)" 60 >/dev/null || fail "the message after two at the limit was not handled"
  expect_exit_command
  profile_kept
}

# One byte over the limit, in one frame or in fragments, or 10 MB: the connection is lost, and
# the process never holds the message.
case_over_limit() {
  local scenario=$1
  start_server "$scenario"
  start_client "$2"
  session_started
  find_exe
  local base
  base=$(high_water_kib)
  echo go >&8
  local deadline=$((SECONDS + 120))
  while kill -0 "$client" 2>/dev/null; do
    if grep -qE "$(probe_line)" "$dir/out"; then
      echo exit >&9
      wait_end 60
      fail "the over-limit message was taken in (the next message was handled); peak memory $base KiB before, $(cat "$dir/peak") KiB at the end"
    fi
    [ $SECONDS -lt $deadline ] || fail "neither ended nor answered after the over-limit message"
    sleep 0.2
  done
  expect_error_end "$lost"
  local peak
  peak=$(cat "$dir/peak")
  echo "$scenario $role: peak memory $base KiB before the message, $peak KiB at the end" >"$dir/figures"
  [ $((peak - base)) -lt $growth_limit_kib ] || fail "peak memory grew by $((peak - base)) KiB"
  profile_kept
}

case_not_json() {
  start_server "$1"
  start_client "$2"
  session_started
  expect_error_end "Error: "
  ! grep -qF "$lost" "$dir/err" || fail "text that is not JSON was taken for a lost connection"
  grep -qE "line 1 column" "$dir/err" || fail "the JSON reader's error names no place: $(cat "$dir/err")"
  profile_kept
}

# Junk of every kind is ignored: unknown types, values that are not objects, keys of the wrong
# kind, a binary message, a ping, signals without a usable description or from unknown peers.
case_ignored() {
  start_server ignored
  start_client "$1"
  session_started
  wait_for_line "$dir/out" "$(probe_line)" 60 >/dev/null || fail "the message after the junk was not handled"
  tr -d '\r' <"$dir/out" | grep -qx 'SESSION  ' || fail "a joined with a numeric id and code should print empty ones"
  if [ "$role" = host ]; then
    [ "$(grep -c '^INVITE ' "$dir/out")" = 1 ] || fail "a malformed invite was taken: $(grep '^INVITE ' "$dir/out")"
    ! grep -q '^READY ' "$dir/out" || fail "a ready from an unknown peer was taken"
  else
    grep -q '^CONTROL 5' "$dir/out" || fail "a control with a numeric id should print it as JSON"
    wait_for_line "$dir/server.log" '^RECEIVED \{"type":"ice"\}' 30 >/dev/null || fail "no ICE request after ready"
    ! grep -q '^RECEIVED .*"signal"' "$dir/server.log" || fail "the operator answered a signal without an offer"
  fi
  [ ! -s "$dir/err" ] || fail "junk printed errors: $(cat "$dir/err")"
  expect_exit_command
  profile_kept
}

case_untyped_error() {
  start_server untyped-error
  start_client "$1"
  session_started
  expect_error_end "서버에서 요청을 처리하지 못했습니다."
  profile_kept
}

# Three hundred join requests, in bursts that fit the outgoing queue: each is listed and announced
# (the "grant" with "to" null of the revoke before the question), and the host keeps answering
# and talking to the server (a renewal goes out) while the customer has answered none of them,
# and its memory stays bounded.
case_request_flood() {
  start_server request-flood
  start_client host
  session_started
  find_exe
  local base
  base=$(high_water_kib)
  echo go >&8
  wait_for_line "$dir/out" "$(probe_line)" 120 >/dev/null ||
    fail "the message after the flood was not handled; server: $(grep -E '^(STALLED|GONE)' "$dir/server.log"); err: $(cat "$dir/err")"
  [ "$(grep -c '^REQUEST f' "$dir/out")" = 300 ] || fail "$(grep -c '^REQUEST f' "$dir/out") of 300 requests listed"
  grep -q '^REQUEST f299 범람 299' "$dir/out" || fail "the last request's name is wrong"
  local now
  now=$(high_water_kib)
  echo "request-flood host: peak memory $base KiB before the flood, $now KiB after" >"$dir/figures"
  [ $((now - base)) -lt $flood_growth_limit_kib ] || fail "peak memory grew by $((now - base)) KiB with the flood"
  echo renew >&9
  wait_for_line "$dir/server.log" '^RECEIVED \{"type":"renew-invite"\}$' 30 >/dev/null ||
    fail "after the flood the renewal never reached the server; err: $(cat "$dir/err")"
  kill -0 "$client" 2>/dev/null || fail "the host ended after the flood: $(cat "$dir/err")"
  expect_exit_command
  profile_kept
}

# The host admits op1; answers from a peer it never admitted, from op1 before its connection
# exists and without a description change nothing; its offer still goes out once the ICE servers
# come; a broken answer loses only op1 (rejected), and the host goes on.
case_unknown_answer() {
  start_server unknown-answer
  start_client host
  session_started
  wait_for_line "$dir/out" '^REQUEST op1 ' 60 >/dev/null || fail "no request"
  echo "approve op1" >&9
  wait_for_line "$dir/out" '^READY op1' 60 >/dev/null || fail "op1 not ready"
  wait_for_line "$dir/out" "$(probe_line)" 60 >/dev/null || fail "the message after the stray answers was not handled"
  wait_for_line "$dir/server.log" '^RECEIVED .*"offer"' 90 >/dev/null || fail "the host never offered to op1"
  wait_for_line "$dir/err" '^상담원 연결 실패: ' 60 >/dev/null || fail "a broken answer was not reported"
  wait_for_line "$dir/server.log" '^RECEIVED \{"to":"op1","type":"reject"\}' 60 >/dev/null || fail "op1 not rejected"
  ! grep -q '^RECEIVED .*ghost' "$dir/server.log" || fail "the host answered the unknown peer"
  kill -0 "$client" 2>/dev/null || fail "the host ended after a broken answer: $(cat "$dir/err")"
  expect_exit_command
  profile_kept
}

# A server that takes part in heartbeats and then says nothing: heartbeats 1 and 2, then the
# connection is lost, before a third.
case_silent() {
  start_server silent
  start_client "$1"
  session_started
  wait_for_line "$dir/server.log" '^RECEIVED \{"n":1,"type":"heartbeat"\}$' 60 >/dev/null || fail "no heartbeat 1"
  wait_for_line "$dir/server.log" '^RECEIVED \{"n":2,"type":"heartbeat"\}$' 60 >/dev/null || fail "no heartbeat 2"
  expect_error_end "$lost" 60
  ! grep -q '"n":3' "$dir/server.log" || fail "a third heartbeat went out"
  profile_kept
}

# A server that completes the upgrade and never sends "joined".
case_no_joined() {
  start_server no-joined
  start_client "$1"
  wait_for_line "$dir/server.log" '^CONNECTED ' 60 >/dev/null || fail "never connected"
  [ -f "$dir/profile.before" ] || profile_snapshot >"$dir/profile.before"
  expect_error_end "$lost" 90
  profile_kept
}

case_close() {
  local code=$1
  start_server "close-$code"
  start_client "$2"
  session_started
  if [ "$code" = 1000 ]; then
    wait_end 60
    [ "$status" = 0 ] || fail "close 1000 ended with status $status: $(cat "$dir/err")"
    grep -q "지원 종료" "$dir/out" || fail "no 지원 종료 line"
  else
    expect_error_end "$lost"
  fi
  profile_kept
}

# The handshake never completes (the server closes after the request or in the middle of its
# answer, answers with an accept key that is not the one for the request's key, or says nothing):
# no session, no 지원 종료.
case_handshake() {
  local scenario=$1 text=$2 seconds=$3
  start_server "$scenario"
  start_client operator
  wait_end "$seconds"
  [ "$status" != 0 ] || fail "ended with success"
  grep -qF "$text" "$dir/err" || fail "expected \"$text\"; err: $(cat "$dir/err")"
  ! grep -q "지원 종료" "$dir/out" || fail "printed 지원 종료 without a session"
  profile_kept
}

# run NAME COMMAND...: one case in the background, its verdict in $work/NAME/verdict.
names=()
run() {
  local name=$1
  shift
  selected "$name" || return 0
  names+=("$name")
  mkdir -p "$work/$name"
  (
    dir="$work/$name"
    fail() { echo "$name: $*" >"$dir/verdict"; exit 1; }
    "$@"
    echo ok >"$dir/verdict"
  ) >"$work/$name/case.log" 2>&1 &
  case_pids+=($!)
}
case_pids=()
# HOSTILE_CASES (a regular expression) picks cases by name.
selected() { [[ $1 =~ ${HOSTILE_CASES:-.} ]]; }

run limit-exact-host case_limit_exact host
run limit-exact-operator case_limit_exact operator
run over-frame-host case_over_limit over-frame host
run over-fragmented-host case_over_limit over-fragmented host
run over-fragmented-operator case_over_limit over-fragmented operator
run huge-message-host case_over_limit huge-message host
run huge-message-operator case_over_limit huge-message operator
run huge-frame-host case_over_limit huge-frame host
run not-json-host case_not_json not-json host
run not-json-operator case_not_json not-json operator
run not-utf8-host case_not_json not-utf8 host
run ignored-host case_ignored host
run ignored-operator case_ignored operator
run untyped-error-operator case_untyped_error operator
run request-flood-host case_request_flood
run unknown-answer-host case_unknown_answer
run silent-host case_silent host
run silent-operator case_silent operator
run no-joined-operator case_no_joined operator
run close-1000-host case_close 1000 host
run close-1001-operator case_close 1001 operator
run handshake-close case_handshake handshake-close "$unreachable" 60
run handshake-partial case_handshake handshake-partial "$unreachable" 60
run handshake-bad-accept case_handshake handshake-bad-accept "$unreachable" 60
run handshake-silent case_handshake handshake-silent "$timeout_text" 60

for p in "${case_pids[@]}"; do wait "$p" || true; done
failed=0
for name in "${names[@]}"; do
  verdict=$(cat "$work/$name/verdict" 2>/dev/null || echo "$name: no verdict; $(tail -n 5 "$work/$name/case.log")")
  if [ "$verdict" = ok ]; then
    echo "ok   $name"
  else
    echo "FAIL $verdict"
    failed=1
  fi
  [ -f "$work/$name/figures" ] && sed 's/^/     /' "$work/$name/figures"
done
[ "$failed" = 0 ] || exit 1
echo "hostile e2e: all checks passed"
