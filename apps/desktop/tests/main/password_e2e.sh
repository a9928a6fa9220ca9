#!/usr/bin/env bash
# The password path and a revoked login, as real processes under Wine against the project's
# signaling server: a host with a device password admits an operator who proves it without an
# approval, refuses a wrong one with "auth-failed" and, after five failures within a minute, a
# sixth try even with the right password; an operator whose login the server no longer knows gets
# the unavailable-operator text and loses the saved login.
#   password_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
start_e2e

start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
cp -r "$work/op" "$work/op2"

# run_with_input NAME MODE ARG FIRST_LINE: a process whose first input line is FIRST_LINE and
# whose standard input then stays open.
run_with_input() {
  local name=$1 mode=$2 arg=$3 first=$4 fd
  mkfifo "$work/$name.in"
  QBM_PROFILE_DIR=$(to_windows_path "$work/$name") "$QB_WINE_RUN" "$exe_test" "$mode" $arg \
    <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  eval "${name}_pid=$!"
  exec {fd}>"$work/$name.in"
  echo "$first" >&$fd
}

mkdir -p "$work/host"
run_with_input host password-host "" "correct horse battery"
code=$(wait_for_line "$work/host.out" '^SESSION ' 120 | awk '{print $2}')

# The right password: admitted without a request to the customer.
run_with_input op password-join "$code" "correct horse battery"
wait_for_line "$work/host.out" '^READY ' 120 >/dev/null
wait_for_line "$work/op.out" '^READY ' 60 >/dev/null
! grep -q '^REQUEST ' "$work/host.out" || fail "a password operator was asked for approval"

# A wrong password: the host answers auth-failed and the operator ends with its text.
run_with_input op2 password-join "$code" "wrong horse battery"
wait "$op2_pid" && fail "a wrong password was accepted"
grep -q "비밀번호 인증에 실패했습니다." "$work/op2.err" || fail "wrong password: $(cat "$work/op2.err")"

# Four more wrong tries make five failures within a minute: the sixth try is refused even with
# the right password.
for try in 2 3 4 5 6; do
  password="wrong horse battery"
  [ "$try" = 6 ] && password="correct horse battery"
  rm -f "$work/op2.in"
  run_with_input op2 password-join "$code" "$password"
  wait "$op2_pid" && fail "try $try was admitted"
  grep -q "비밀번호 인증에 실패했습니다." "$work/op2.err" || fail "try $try: $(cat "$work/op2.err")"
done
[ "$(grep -c '^READY ' "$work/host.out")" = 1 ] || fail "the host admitted a refused operator"

# A login the server no longer knows (a new server on the same address): 401, the saved login
# is deleted and the operator gets the unavailable-operator text.
port=${QBM_SERVER##*:}
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
mkdir -p "$work/second"
SIGNAL_PORT=$port start_signal_server "$work/second"
ls "$work/op2"/operator-*.bin >/dev/null 2>&1 || fail "the operator's saved login is missing before the join"
QBM_PROFILE_DIR=$(to_windows_path "$work/op2") "$QB_WINE_RUN" "$exe_test" join 12345678 </dev/null \
  >"$work/revoked.out" 2>"$work/revoked.err" && fail "a revoked login joined"
grep -q "상담원 인증이 만료되었거나 이용이 중지되었습니다." "$work/revoked.err" || fail "revoked: $(cat "$work/revoked.err")"
! ls "$work/op2"/operator-*.bin >/dev/null 2>&1 || fail "the revoked login was not deleted"
echo "password e2e: all checks passed"
