#!/usr/bin/env bash
# The main window with real processes under Wine against the project's signaling server. The
# Windows test executable starts the program without arguments and drives its window by control
# ids (MainWindowScriptedTest); this script starts the server and the console peers and passes
# codes between them.
#   Host path: the window hosts, a console operator joins with the code the window shows, the
#   window's request card approves it and the participant list shows it viewing.
#   Operator path: a console host; the window logs in on its login page (the sealed login file
#   appears), connects with the host's code and opens the viewer; logout removes the login file.
#   window_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
start_e2e
harness="$QB_BUILD_DIR/apps/desktop/qb_window_win_tests.exe"
start_signal_server "$work"
mkdir -p "$work/win-host" "$work/console-op" "$work/win-op" "$work/console-host"
operator_login "$work/console-op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null

# Host path.
QB_WINDOW_EXE=$(to_windows_path "$exe_test") QB_WINDOW_PROFILE=$(to_windows_path "$work/win-host") \
  "$QB_WINE_RUN" "$harness" --gtest_filter=MainWindowScriptedTest.HostPath --gtest_color=no \
  >"$work/host-window.out" 2>&1 &
host_window=$!
pids+=($host_window)
code=$(wait_for_line "$work/host-window.out" '^CODE ' 120 | awk '{print $2}')
mkfifo "$work/op.in"
QBM_PROFILE_DIR=$(to_windows_path "$work/console-op") "$QB_WINE_RUN" "$exe_test" diagnose-join "$code" \
  <"$work/op.in" >"$work/op.out" 2>"$work/op.err" &
pids+=($!)
exec 4>"$work/op.in"
wait_for_line "$work/op.out" '^READY ' 120 >/dev/null
wait_for_line "$work/host-window.out" '^VIEWING' 120 >/dev/null
wait_for_line "$work/op.out" '지원 종료' 90 >/dev/null
wait "$host_window" || { cat "$work/host-window.out"; fail "the host window's checks failed"; }
grep -q '^\[  PASSED  \] 1 test' "$work/host-window.out" || { cat "$work/host-window.out"; fail "the host path did not run"; }
echo "ok: host path (code $code, approved on the request card, closed after the session)"

# Operator path.
mkfifo "$work/host.in" "$work/op-window.in"
QBM_PROFILE_DIR=$(to_windows_path "$work/console-host") "$QB_WINE_RUN" "$exe_test" host \
  <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec 5>"$work/host.in"
code=$(wait_for_line "$work/host.out" '^SESSION ' 120 | awk '{print $2}')
QB_LOGIN_EMAIL=$DEMO_EMAIL QB_LOGIN_PASSWORD=$DEMO_PASSWORD \
  QB_WINDOW_EXE=$(to_windows_path "$exe_test") QB_WINDOW_PROFILE=$(to_windows_path "$work/win-op") \
  "$QB_WINE_RUN" "$harness" --gtest_filter=MainWindowScriptedTest.OperatorPath --gtest_color=no \
  <"$work/op-window.in" >"$work/op-window.out" 2>&1 &
op_window=$!
pids+=($op_window)
exec 6>"$work/op-window.in"
wait_for_line "$work/op-window.out" '^LOGGED-IN' 120 >/dev/null
login_file=$(ls "$work/win-op"/operator-*.bin 2>/dev/null | head -1)
[ -s "$login_file" ] || fail "no sealed login file after the login; the profile holds: $(ls "$work/win-op")"
grep -q "$DEMO_EMAIL" "$login_file" && fail "the login file is not sealed"
echo "$code" >&6
id=$(wait_for_line "$work/host.out" '^REQUEST ' 120 | awk '{print $2}')
echo "approve $id" >&5
wait_for_line "$work/op-window.out" '^VIEWER' 120 >/dev/null || { cat "$work/op-window.out"; fail "no viewer"; }
wait_for_line "$work/op-window.out" '^LOGGED-OUT' 120 >/dev/null || { cat "$work/op-window.out"; fail "no logout"; }
[ ! -e "$login_file" ] || fail "the login file stayed after the logout"
wait "$op_window" || { cat "$work/op-window.out"; fail "the operator window's checks failed"; }
grep -q '^\[  PASSED  \] 1 test' "$work/op-window.out" || { cat "$work/op-window.out"; fail "the operator path did not run"; }
echo "exit" >&5
echo "ok: operator path (logged in, viewer opened, logged out)"
