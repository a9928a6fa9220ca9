# The main window's harness for the end-to-end scripts of this folder (sourced after
# session-helpers.sh; the scripts set $exe_test, the program the harness starts).
harness="$QB_BUILD_DIR/apps/desktop/qb_window_win_tests.exe"

# start_window_e2e: the work folder and its cleanup (start_e2e), and the signaling server.
start_window_e2e() {
  start_e2e
  start_signal_server "$work"
}

# run_window TEST PROFILE [INPUT]: the harness test TEST in the background, with its window on
# the profile folder PROFILE; its output is $work/TEST.out and its process $window_pid.
run_window() {
  QB_WINDOW_EXE=$(to_windows_path "$exe_test") QB_WINDOW_PROFILE=$(to_windows_path "$2") \
    "$QB_WINE_RUN" "$harness" --gtest_filter="*ScriptedTest.$1" --gtest_color=no \
    <"${3:-/dev/null}" >"$work/$1.out" 2>&1 &
  window_pid=$!
  pids+=($window_pid)
}
# window_passed TEST: waits for the harness and fails unless its one test passed.
window_passed() {
  wait "$window_pid" || { cat "$work/$1.out"; fail "$1: the window's checks failed"; }
  grep -q '^\[  PASSED  \] 1 test' "$work/$1.out" || { cat "$work/$1.out"; fail "$1 did not run"; }
}

# set_dpi N: the prefix's LogPixels, which the next window starts with.
set_dpi() { "$QB_WINE_RUN" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1; }
