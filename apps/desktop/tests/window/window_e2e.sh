#!/usr/bin/env bash
# The main window with real processes under Wine against the project's signaling server. The
# Windows test executable starts the program without arguments and drives its window by control
# ids (MainWindowScriptedTest); this script starts the server and the console peers and passes
# codes between them.
#   Host path: the window hosts, a console operator joins with the code the window shows, the
#   window's request card approves it and the participant list shows it viewing.
#   Password access: the window turns it on and a console operator enters with the password.
#   A saved login that expires while the window is open returns it to the host home.
#   An operator window reconnects to the last session's PC by its fixed PC ID.
#   The open-source notices are saved as a new file, asking again for a name that is taken.
#   A second start of the installed host brings the first window back; its tray icon's callback
#   opens the menu, which quits the host.
#   At 144 DPI the client area, the controls and the painting scale.
#   Operator path: a console host; the window logs in on its login page (the sealed login file
#   appears), connects with the host's code and opens the viewer; logout removes the login file.
#   window_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
. "$QB_SOURCE_DIR/apps/desktop/tests/window/window_driver.sh"
start_window_e2e
mkdir -p "$work/win-host" "$work/console-op" "$work/win-op" "$work/console-host"
operator_login "$work/console-op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null

# Host path.
run_window HostPath "$work/win-host"
code=$(wait_for_line "$work/HostPath.out" '^CODE ' 120 | awk '{print $2}')
mkfifo "$work/op.in"
QBM_PROFILE_DIR=$(to_windows_path "$work/console-op") "$QB_WINE_RUN" "$exe_test" diagnose-join "$code" \
  <"$work/op.in" >"$work/op.out" 2>"$work/op.err" &
pids+=($!)
exec 4>"$work/op.in"
wait_for_line "$work/op.out" '^READY ' 120 >/dev/null
wait_for_line "$work/HostPath.out" '^VIEWING' 120 >/dev/null
wait_for_line "$work/op.out" '지원 종료' 90 >/dev/null
window_passed HostPath
echo "ok: host path (code $code, approved on the request card, closed after the session)"

# Operator path.
mkfifo "$work/host.in" "$work/op-window.in"
QBM_PROFILE_DIR=$(to_windows_path "$work/console-host") "$QB_WINE_RUN" "$exe_test" host \
  <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec 5>"$work/host.in"
code=$(wait_for_line "$work/host.out" '^SESSION ' 120 | awk '{print $2}')
QB_LOGIN_EMAIL=$DEMO_EMAIL QB_LOGIN_PASSWORD=$DEMO_PASSWORD run_window OperatorPath "$work/win-op" "$work/op-window.in"
exec 6>"$work/op-window.in"
wait_for_line "$work/OperatorPath.out" '^LOGGED-IN' 120 >/dev/null
login_file=$(ls "$work/win-op"/operator-*.bin 2>/dev/null | head -1)
[ -s "$login_file" ] || fail "no sealed login file after the login; the profile holds: $(ls "$work/win-op")"
grep -q "$DEMO_EMAIL" "$login_file" && fail "the login file is not sealed"
echo "$code" >&6
id=$(wait_for_line "$work/host.out" '^REQUEST ' 120 | awk '{print $2}')
echo "approve $id" >&5
wait_for_line "$work/OperatorPath.out" '^VIEWER' 120 >/dev/null || { cat "$work/OperatorPath.out"; fail "no viewer"; }
wait_for_line "$work/OperatorPath.out" '^LOGGED-OUT' 120 >/dev/null || { cat "$work/OperatorPath.out"; fail "no logout"; }
[ ! -e "$login_file" ] || fail "the login file stayed after the logout"
window_passed OperatorPath
echo "exit" >&5
echo "ok: operator path (logged in, viewer opened, logged out)"

# Password access: the window sets a device password and hosts; a console operator enters with it.
device_password="창가 자리 노트북 2026"
mkdir -p "$work/win-password" "$work/password-op"
QB_DEVICE_PASSWORD=$device_password run_window PasswordAccess "$work/win-password"
code=$(wait_for_line "$work/PasswordAccess.out" '^CODE ' 120 | awk '{print $2}')
mkfifo "$work/password-op.in"
QBM_PROFILE_DIR=$(to_windows_path "$work/console-op") "$QB_WINE_RUN" "$exe_test" password-join "$code" \
  <"$work/password-op.in" >"$work/password-op.out" 2>"$work/password-op.err" &
pids+=($!)
exec 7>"$work/password-op.in"
echo "$device_password" >&7
wait_for_line "$work/PasswordAccess.out" '^VIEWING' 120 >/dev/null || { cat "$work/PasswordAccess.out"; fail "the operator did not enter with the password"; }
window_passed PasswordAccess
echo "ok: password access (refused short, blank and unrepeated passwords; an operator entered with it)"

# A saved login that expires while the operator home is shown.
mkdir -p "$work/win-expiry"
run_window ExpiredLoginReturnsToTheHostHome "$work/win-expiry"
window_passed ExpiredLoginReturnsToTheHostHome
echo "ok: an expiring login returns the window to the host home"

# The notices are written as a new file; a taken name asks for another.
mkdir -p "$work/win-notices"
run_window NoticesSavedAsANewFile "$work/win-notices"
window_passed NoticesSavedAsANewFile
echo "ok: the notices are saved as a new file"

# Reconnecting: an operator window that reached a window host by code reconnects to it by the
# fixed PC ID its session reported, from the operator home's reconnect button.
mkdir -p "$work/win-reconnect-host"
operator_login "$work/win-reconnect-op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
mkfifo "$work/reconnect-host.in" "$work/reconnect-op.in"
run_window ReconnectHost "$work/win-reconnect-host" "$work/reconnect-host.in"
host_window_pid=$window_pid
exec 8>"$work/reconnect-host.in"
code=$(wait_for_line "$work/ReconnectHost.out" '^CODE ' 120 | awk '{print $2}')
run_window ReconnectOperator "$work/win-reconnect-op" "$work/reconnect-op.in"
exec 9>"$work/reconnect-op.in"
echo "$code" >&9
label=$(wait_for_line "$work/ReconnectOperator.out" '^RECONNECT ' 120) || { cat "$work/ReconnectOperator.out"; fail "no reconnect button"; }
wait_for_line "$work/ReconnectOperator.out" '^REVIEWER ' 120 >/dev/null || { cat "$work/ReconnectOperator.out" "$work/ReconnectHost.out"; fail "no reconnection"; }
window_passed ReconnectOperator
echo "end" >&8
window_pid=$host_window_pid
window_passed ReconnectHost
echo "ok: the operator home reconnects to the last session's PC (${label#RECONNECT })"

# The installed host's executable: a second start brings the first window back.
mkdir -p "$work/installed" "$work/win-installed"
cp "$exe_test" "$work/installed/quillbeamhost.exe"
exe_test_saved=$exe_test
exe_test="$work/installed/quillbeamhost.exe"
run_window SecondStartBringsTheFirstWindowBack "$work/win-installed"
window_passed SecondStartBringsTheFirstWindowBack
echo "ok: a second start of the installed host brings the first window back"
mkdir -p "$work/win-tray"
run_window TrayIconMenu "$work/win-tray"
window_passed TrayIconMenu
echo "ok: the installed host's tray icon ($(grep -o '^TRAY .*' "$work/TrayIconMenu.out")): its callback opens the menu, whose last item quits"
run_window TrayStartStaysHidden "$work/win-tray"
window_passed TrayStartStaysHidden
exe_test=$exe_test_saved
echo "ok: --tray on the installed host ($(grep -o '^TRAY .*' "$work/TrayStartStaysHidden.out"))"

# At 144 DPI (the prefix's LogPixels, put back to 96 when the script ends).
e2e_extra_cleanup() { set_dpi 96; }
set_dpi 144
mkdir -p "$work/win-dpi"
QB_EXPECT_DPI=144 run_window ScaledWindow "$work/win-dpi"
window_passed ScaledWindow
set_dpi 96
echo "ok: at 144 DPI the window and its painting scale"
