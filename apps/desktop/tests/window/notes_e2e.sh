#!/usr/bin/env bash
# Session notes in the operator's window against the project's signaling server and two sessions
# with the same console host: the viewer's panel saves a note after the pause, the notes page that
# still expected the old note is refused and keeps a draft, and the next session shows the note as
# the previous one and saves its own from the notes page; its note, opened from the history page in
# a second window of the same profile as well, is saved by the first and refused to the second.
#   notes_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
. "$QB_SOURCE_DIR/apps/desktop/tests/window/window_driver.sh"
start_window_e2e
operator_login "$work/win-notes" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
mkdir -p "$work/notes-host"
mkfifo "$work/window.in"

# host N: a console host on the same profile (the same PC); its code goes to the window and its
# join request is approved.
host() {
  mkfifo "$work/host$1.in"
  QBM_PROFILE_DIR=$(to_windows_path "$work/notes-host") "$QB_WINE_RUN" "$exe_test" host \
    <"$work/host$1.in" >"$work/host$1.out" 2>"$work/host$1.err" &
  pids+=($!)
  host_pid=$!
  exec {host_fd}>"$work/host$1.in"
  code=$(wait_for_line "$work/host$1.out" '^SESSION ' 120 | awk '{print $2}')
  echo "$code" >&"$window_fd"
  id=$(wait_for_line "$work/host$1.out" '^REQUEST ' 120 | awk '{print $2}') || { cat "$work/NotesDuringSessions.out"; fail "no join request"; }
  echo "approve $id" >&"$host_fd"
}

run_window NotesDuringSessions "$work/win-notes" "$work/window.in"
exec {window_fd}>"$work/window.in"
host 1
wait_for_line "$work/NotesDuringSessions.out" '^VIEWER-SAVED' 180 >/dev/null || { cat "$work/NotesDuringSessions.out"; fail "the viewer's note was not saved"; }
wait_for_line "$work/NotesDuringSessions.out" '^CONFLICT' 120 >/dev/null || { cat "$work/NotesDuringSessions.out"; fail "no conflict"; }
wait_for_line "$work/NotesDuringSessions.out" '^FIRST-DONE' 120 >/dev/null || { cat "$work/NotesDuringSessions.out"; fail "the first session did not end"; }
echo "exit" >&"$host_fd"
wait "$host_pid" || true
host 2
window_passed NotesDuringSessions
echo "exit" >&"$host_fd"
echo "ok: notes saved after the pause from the viewer and the notes page, conflicting saves (viewer and window, two windows) refused and kept as drafts, the previous session's note shown"
