# The control end-to-end scripts' window on the host's desktop (sourced after session-helpers.sh).

# start_input_target [SLACK]: starts InputTargetScriptedTest on the desktop fixture's screen, which
# records the injected input (presses within SLACK pixels of the expected points), and waits
# until its window is up. Sets target_pid; its lines go to $work/target.out.
start_input_target() {
  QB_TARGET_SLACK=${1:-0} "$QB_WINE_DESKTOP_RUN" "$QB_BUILD_DIR/apps/desktop/qb_call_win_tests.exe" \
    --gtest_color=no --gtest_filter='InputTargetScriptedTest.*' >"$work/target.out" 2>"$work/target.err" &
  target_pid=$!
  pids+=($target_pid)
  wait_for_line "$work/target.out" '^TARGET READY' 60 >/dev/null
}

# finish_input_target: waits for the target to end after the last click and fails unless its
# check of everything it received passed.
finish_input_target() {
  local deadline=$((SECONDS + 60))
  while kill -0 "$target_pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the target did not get its last click: $(cat "$work/target.out")"
    sleep 0.2
  done
  wait "$target_pid" || fail "the target's check failed: $(cat "$work/target.out")"
}

# count_lines FILE REGEX N [SECONDS]: waits until FILE has N lines matching REGEX; false when
# SECONDS (60) pass first.
count_lines() {
  local deadline=$((SECONDS + ${4:-60}))
  until [ "$(grep -cE "$2" "$1" 2>/dev/null || true)" -ge "$3" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# click_until_arrives ACT FX FY N: clicks at (FX, FY) through ACT until the target has seen N
# clicks; the first input through a viewer waits for its picture to be live.
click_until_arrives() {
  local attempt
  for attempt in $(seq 12); do
    "$1" click "$2" "$3"
    count_lines "$work/target.out" '^TARGET up' "$4" 10 && return 0
  done
  fail "click $4 did not arrive: $(cat "$work/target.out")"
}

# control_actions ACT HOST_OUT OP_OUT ID: what both control scripts play, the operator's side
# made by the function ACT ("click FX FY", "wheel FX FY DELTA", "type TEXT", "ctrl LETTER", and
# "regranted" once the second grant arrived): the customer grants control to ID on the host's
# console ($host_in); a click, a wheel turn, Korean, ASCII and astral text and Ctrl+A arrive;
# after "revoke" a click is dropped; after the next grant the last click arrives.
control_actions() {
  local act=$1 host_out=$2 op_out=$3 id=$4 attempt
  # A grant before the operator's control channel is open fails ("입력 채널 연결 중"): ask again.
  for attempt in $(seq 12); do
    echo "control $id" >&"$host_in"
    count_lines "$host_out" '^GRANTED ' 1 5 && break
  done
  count_lines "$op_out" '원격 제어 허용됨' 1 || fail "no grant: $(cat "$op_out")"
  click_until_arrives "$act" 0.1 0.1 1
  "$act" wheel 0.1 0.1 240
  count_lines "$work/target.out" '^TARGET wheel' 1 || fail "no wheel: $(cat "$work/target.out")"
  "$act" type 한
  "$act" type A
  "$act" type 😀
  "$act" ctrl A
  count_lines "$work/target.out" '^TARGET key A' 1 || fail "no chord: $(cat "$work/target.out")"
  echo "revoke" >&"$host_in"
  wait_for_line "$host_out" '^REVOKED' 30 >/dev/null
  "$act" click 0.2 0.8
  echo "control $id" >&"$host_in"
  count_lines "$op_out" '원격 제어 허용됨' 2 || fail "no second grant: $(cat "$op_out")"
  "$act" regranted
  click_until_arrives "$act" 0.9 0.1 2
}
