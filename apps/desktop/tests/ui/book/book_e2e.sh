#!/usr/bin/env bash
# The operator's address book with real processes under Wine against the project's signaling
# server: two console hosts with device passwords, reached by their PC IDs from the main window
# (BookWindowScriptedTest drives it by control ids). After the sessions the book lists both PCs,
# most recent first; starred, they keep their pin order; one is renamed with a memo, the search
# narrows word by word, its history lists its session, and the other is removed after the
# confirmation. A screenshot of the book page shows the selected row in its chosen colours.
# A profile with twelve PCs scrolls by wheel, keys and the scroll bar, and a star given there
# reaches a second window's favourite cards.
#   book_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
start_e2e
harness="$QB_BUILD_DIR/apps/desktop/qb_ui_book_win_tests.exe"
start_signal_server "$work"
operator_login "$work/win-op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
password="창고 앞 노트북 비밀번호"

# start_host NAME: a host window with a device password, which the server registers under its
# PC ID (a console host is reached by code only); prints that PC ID from the server's log. The
# console password host sets the profile's device password first and is ended again.
start_host() {
  local before fd pid
  mkdir -p "$work/$1"
  mkfifo "$work/$1.in"
  QBM_PROFILE_DIR=$(to_windows_path "$work/$1") "$QB_WINE_RUN" "$exe_test" password-host \
    <"$work/$1.in" >"$work/$1-console.out" 2>"$work/$1-console.err" &
  pid=$!
  pids+=($pid)
  exec {fd}>"$work/$1.in"
  echo "$password" >&$fd
  wait_for_line "$work/$1-console.out" '^SESSION ' 120 >/dev/null
  echo exit >&$fd
  exec {fd}>&-
  wait "$pid" || true
  before=$(grep -c 'stable=1' "$SIGNAL_LOG" || true)
  QBM_PROFILE_DIR=$(to_windows_path "$work/$1") "$QB_WINE_RUN" "$exe_test" >"$work/$1.out" 2>&1 &
  pids+=($!)
  local deadline=$((SECONDS + 120))
  until [ "$(grep -c 'stable=1' "$SIGNAL_LOG" || true)" -gt "$before" ]; do
    [ $SECONDS -lt $deadline ] || fail "the host window $1 did not register its PC ID: $(cat "$work/$1.out")"
    sleep 0.2
  done
  grep 'stable=1' "$SIGNAL_LOG" | sed -n "$((before + 1))p" | grep -o 'pc=D-[0-9a-f]*' | cut -d= -f2
}
pc_a=$(start_host host-a)
pc_b=$(start_host host-b)
[ "$pc_a" != "$pc_b" ] || fail "both hosts have the PC ID $pc_a"

mkfifo "$work/window.in"
QB_WINDOW_EXE=$(to_windows_path "$exe_test") QB_WINDOW_PROFILE=$(to_windows_path "$work/win-op") \
  QB_PC_A=$pc_a QB_PC_B=$pc_b QB_PC_PASSWORD=$password \
  "$QB_WINE_RUN" "$harness" --gtest_filter='*ScriptedTest.SessionsFillTheBook' --gtest_color=no \
  <"$work/window.in" >"$work/window.out" 2>&1 &
window_pid=$!
pids+=($window_pid)
exec 7>"$work/window.in"

# The screenshot: the selected row's fill is the chosen light blue, the other row's white.
read -r _ sx sy ux uy < <(wait_for_line "$work/window.out" '^BOOK-SHOWN ' 300) || { cat "$work/window.out"; fail "no book page"; }
# The screen of the fixture that $QB_WINE_RUN runs programs on.
export DISPLAY="$(cat "$(sed -n 's/^state="\(.*\)"$/\1/p' "$QB_WINE_RUN")/display")"
colour() { { convert "$work/book.png" -format "%[hex:p{$1,$2}]" info: 2>/dev/null || true; } | cut -c1-6; }
# A host's window that closes after its session may still cover the screen for a moment.
for _ in $(seq 100); do
  # A window that changes while it is read fails the read (X BadMatch): read again.
  if xwd -root -silent 2>/dev/null | convert xwd:- "$work/book.png" 2>/dev/null &&
    [ "$(colour "$sx" "$sy")" = "E8F0FF" ] && [ "$(colour "$ux" "$uy")" = "FFFFFF" ]; then
    break
  fi
  sleep 0.2
done
[ "$(colour "$sx" "$sy")" = "E8F0FF" ] || fail "the selected row reads $(colour "$sx" "$sy") at $sx,$sy"
[ "$(colour "$ux" "$uy")" = "FFFFFF" ] || fail "the other row reads $(colour "$ux" "$uy") at $ux,$uy"
echo shot >&7

wait "$window_pid" || { cat "$work/window.out"; fail "the book's checks failed"; }
grep -q '^\[  PASSED  \] 1 test' "$work/window.out" || { cat "$work/window.out"; fail "the book test did not run"; }
grep -E '^(BOOK|CARDS) ' "$work/window.out"
echo "ok: address book (two PCs by PC ID, starred, renamed, searched, history, removed after No and Yes)"

# Twelve PCs of the server in the profile, with the same operator login: the rows scroll.
mkdir -p "$work/win-scroll"
cp "$work"/win-op/operator-*.bin "$work/win-scroll/"
QB_WINDOW_EXE=$(to_windows_path "$exe_test") QB_WINDOW_PROFILE=$(to_windows_path "$work/win-scroll") \
  "$QB_WINE_RUN" "$harness" --gtest_filter='*ScriptedTest.RowsScroll' --gtest_color=no \
  </dev/null >"$work/scroll.out" 2>&1 || { cat "$work/scroll.out"; fail "the scrolling checks failed"; }
grep -q '^\[  PASSED  \] 1 test' "$work/scroll.out" || { cat "$work/scroll.out"; fail "the scrolling test did not run"; }
grep '^SCROLLED ' "$work/scroll.out"
echo "ok: twelve PCs scroll by wheel, page keys and the scroll bar's arrow; a star reaches the other window"
