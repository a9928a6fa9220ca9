#!/usr/bin/env bash
# Remote control through the operator's viewer window, as real processes under Wine on two
# screens and prefixes: the console host and its target window on the desktop fixture's, the
# operator's viewer window on the other, where real mouse and keyboard input (a driver's
# SendInput) is made into it. The customer grants control from the console; the click, the wheel
# turn, Korean, ASCII and astral text and a Ctrl chord reach the host's window
# (InputTargetScriptedTest checks them); after "revoke" a click is dropped, and after a new grant
# one arrives again.
#   control_viewer_desktop_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
. "$(dirname "$0")/input_target.sh"
start_e2e

start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null

# Through the viewer's picture, a few pixels smaller than the host's screen, points may move a little.
start_input_target 3

mkdir -p "$work/host"
mkfifo "$work/host.in" "$work/op.in" "$work/driver.in"
QBM_PROFILE_DIR=$(to_windows_path "$work/host") "$QB_WINE_DESKTOP_RUN" "$exe_test" host \
  <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec {host_in}>"$work/host.in"
code=$(wait_for_line "$work/host.out" '^SESSION ' 60 | awk '{print $2}')
QBM_PROFILE_DIR=$(to_windows_path "$work/op") "$QB_WINE_RUN" "$exe_test" join "$code" \
  <"$work/op.in" >"$work/op.out" 2>"$work/op.err" &
pids+=($!)
exec {op_in}>"$work/op.in"
id=$(wait_for_line "$work/host.out" '^REQUEST ' 60 | awk '{print $2}')
echo "approve $id" >&"$host_in"
wait_for_line "$work/op.out" '^READY ' 60 >/dev/null
# Pictures arrive once the channels are open.
wait_for_line "$work/op.out" '^VIDEO ' 60 >/dev/null

"$QB_WINE_RUN" "$QB_BUILD_DIR/apps/desktop/qb_viewer_win_tests.exe" --gtest_color=no \
  --gtest_filter='ViewerInputDriverScriptedTest.*' <"$work/driver.in" >"$work/driver.out" 2>"$work/driver.err" &
pids+=($!)
exec {driver_in}>"$work/driver.in"

drive() {
  local n
  n=$(( $(grep -c '^DRIVER DONE' "$work/driver.out" 2>/dev/null || true) + 1 ))
  echo "$1" >&"$driver_in"
  count_lines "$work/driver.out" '^DRIVER DONE' "$n" || fail "the driver did not do '$1': $(cat "$work/driver.err")"
}

# The host's screen, which the viewer shows fitted into its window (the fixtures' screens).
drive "screen 1280 800"

# The viewer stamps its own epoch and frame; after the new grant it has nothing to add.
viewer_act() {
  [ "$1" = regranted ] || drive "$*"
}
control_actions viewer_act "$work/host.out" "$work/op.out" "$id"
echo end >&"$driver_in"

finish_input_target
echo exit >&"$host_in"
echo "control through the viewer: ok"
