#!/usr/bin/env bash
# Operator login against the project's signaling server: starts quillbeam-signal on a loopback
# port with one operator account and runs the login tests of the Windows test executable against
# it under Wine; then the operator login tool stores a login the way the main window does.
# Called as: login_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>, with QB_WINE_RUN,
# QB_BUILD_DIR, QB_NATIVE_BUILD_DIR and QB_SOURCE_DIR set by the test registration.
set -euo pipefail
: "${QB_WINE_RUN:?}" "${QB_BUILD_DIR:?}" "${QB_NATIVE_BUILD_DIR:?}" "${QB_SOURCE_DIR:?}"
source "$QB_SOURCE_DIR/scripts/session-helpers.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "$QB_BUILD_DIR/login-e2e.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_signal_server "$work"

# The login tests of the Windows executable, with the real server.
set +e
QB_LOGIN_SERVER=$QBM_SERVER QB_LOGIN_EMAIL=$DEMO_EMAIL QB_LOGIN_PASSWORD=$DEMO_PASSWORD \
  "$QB_WINE_RUN" "$QB_BUILD_DIR/apps/desktop/qb_operator_win_tests.exe" --gtest_filter='LoginServerScriptedTest.*' \
  --gtest_color=no >"$work/tests.out" 2>&1
rc=$?
set -e
cat "$work/tests.out"
[ "$rc" = 0 ] || fail "login tests against the server: exit code $rc"
grep -q 'SKIPPED' "$work/tests.out" && fail "login tests were skipped"
grep -q '^\[  PASSED  \] 3 tests' "$work/tests.out" || fail "not every login test ran"
echo "ok: login tests against the server"

# The login tool stores the sealed file named after the login origin's SHA-256.
profile="$work/profile"
operator_login "$profile" "$DEMO_EMAIL" "$DEMO_PASSWORD" >"$work/tool.out" 2>&1 || fail "login tool: $(cat "$work/tool.out")"
origin="http://127.0.0.1:${QBM_SERVER##*:}"
file="$profile/operator-$(printf '%s' "$origin" | sha256sum | cut -d' ' -f1).bin"
[ -s "$file" ] || fail "no login file $file; profile holds: $(ls "$profile")"
grep -q '"token"' "$file" && fail "the login file holds its record in the clear"
echo "ok: login tool stores the sealed login per origin"

# A wrong password through the tool: exit code 1 and the Korean text.
set +e
operator_login "$profile/wrong" "$DEMO_EMAIL" "not-the-password" >"$work/wrong.out" 2>&1
rc=$?
set -e
[ "$rc" = 1 ] || fail "wrong password: exit code $rc"
grep -q '등록한 이메일과 비밀번호를 확인하세요' "$work/wrong.out" || fail "wrong password text: $(cat "$work/wrong.out")"
echo "ok: wrong password refused"
