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
