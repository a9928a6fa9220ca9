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

operator_sends() { echo "$1" >&"$op_in"; }

echo "control $id" >&"$host_in"
count_lines "$work/ctl-op.out" '원격 제어 허용됨' 1 || fail "no grant: $(cat "$work/ctl-op.out")"

operator_sends '{"type":"click","button":"left","x":0.1,"y":0.1,"epoch":1}'
count_lines "$work/target.out" '^TARGET up' 1 || fail "no click: $(cat "$work/target.out")"
operator_sends '{"type":"wheel","x":0.1,"y":0.1,"delta":240,"epoch":1}'
count_lines "$work/target.out" '^TARGET wheel' 1 || fail "no wheel: $(cat "$work/target.out")"
operator_sends '{"type":"text","text":"한","epoch":1}'
operator_sends '{"type":"text","text":"A","epoch":1}'
operator_sends '{"type":"text","text":"😀","epoch":1}'
operator_sends '{"type":"chord","key":"A","ctrl":true,"epoch":1}'
count_lines "$work/target.out" '^TARGET key A' 1 || fail "no chord: $(cat "$work/target.out")"

# Revoked: the operator's input under the old epoch goes nowhere.
echo "revoke" >&"$host_in"
wait_for_line "$work/ctl-host.out" '^REVOKED' 30 >/dev/null
operator_sends '{"type":"click","button":"left","x":0.2,"y":0.8,"epoch":1}'
# A new grant starts epoch 2; input under it arrives after nothing of the revoked one.
echo "control $id" >&"$host_in"
count_lines "$work/ctl-op.out" '원격 제어 허용됨' 2 || fail "no second grant: $(cat "$work/ctl-op.out")"
operator_sends '{"type":"click","button":"left","x":0.3,"y":0.9,"epoch":1}'
operator_sends '{"type":"click","button":"left","x":0.9,"y":0.1,"epoch":2}'

finish_input_target
end_pair ctl
echo "control end to end: ok"
