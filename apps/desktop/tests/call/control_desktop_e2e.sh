#!/usr/bin/env bash
# Remote control between real processes under Wine, the host on the desktop fixture's screen and
# prefix and the operator on the other one, so that injected input can only land on the host's
# side: a console host and a measuring operator meet through the project's signaling server; the customer grants control from the console; the
# operator's click, wheel turn, Korean, ASCII and astral text and Ctrl chord reach a window on the
# host's desktop (InputTargetScriptedTest, which checks what it received); after "revoke" the
# operator's input is dropped, and a new grant under a new epoch lets input through again.
#   control_desktop_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
. "$(dirname "$0")/input_target.sh"
start_e2e

start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null

start_input_target
HOST_WINE_RUN=$QB_WINE_DESKTOP_RUN

run_pair ctl host
id=$(wait_for_line "$work/ctl-host.out" '^REQUEST ' 10 | awk '{print $2}')
# Pictures arrive once the channels are open.
wait_for_line "$work/ctl-op.out" '^PICTURE ' 60 >/dev/null

# The operator's actions as the viewer would send them, stamped with the epoch of its last grant
# (no frame: the host takes unstamped input until the first monitor change).
operator_act() {
  local epoch
  epoch=$(grep -c '원격 제어 허용됨' "$work/ctl-op.out" || true)
  case $1 in
    click) echo "{\"type\":\"click\",\"button\":\"left\",\"x\":$2,\"y\":$3,\"epoch\":$epoch}" ;;
    wheel) echo "{\"type\":\"wheel\",\"x\":$2,\"y\":$3,\"delta\":$4,\"epoch\":$epoch}" ;;
    type) echo "{\"type\":\"text\",\"text\":\"$2\",\"epoch\":$epoch}" ;;
    ctrl) echo "{\"type\":\"chord\",\"key\":\"$2\",\"ctrl\":true,\"epoch\":$epoch}" ;;
    # Input under the revoked grant's epoch is dropped after the new grant too.
    regranted) echo '{"type":"click","button":"left","x":0.3,"y":0.9,"epoch":1}' ;;
  esac >&"$op_in"
}
control_actions operator_act "$work/ctl-host.out" "$work/ctl-op.out" "$id"
finish_input_target
end_pair ctl
echo "control end to end: ok"
