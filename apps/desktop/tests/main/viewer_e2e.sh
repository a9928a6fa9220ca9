#!/usr/bin/env bash
# The operator's viewer with real processes under Wine against the project's signaling server: a
# fixture host and a console operator joining with its code; the operator's viewer window opens
# and a screenshot of the display shows the host's two colours (0xE03030 left, 0x30B060 right)
# side by side in it.
#   viewer_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
start_e2e

start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null

mkfifo "$work/host.in" "$work/op.in"
QBM_PROFILE_DIR=$(to_windows_path "$work/host") "$QB_WINE_RUN" "$exe_test" fixture \
  <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec 3>"$work/host.in"
code=$(wait_for_line "$work/host.out" '^SESSION ' 120 | awk '{print $2}')
QBM_PROFILE_DIR=$(to_windows_path "$work/op") "$QB_WINE_RUN" "$exe_test" join "$code" \
  <"$work/op.in" >"$work/op.out" 2>"$work/op.err" &
pids+=($!)
exec 4>"$work/op.in"
id=$(wait_for_line "$work/host.out" '^REQUEST ' 120 | awk '{print $2}')
echo "approve $id" >&3
wait_for_line "$work/op.out" '^VIDEO 320x180' 120 >/dev/null

# The fraction of the screen within 6 % of a colour.
share() { convert "$work/shot.png" -fuzz 6% -fill white -opaque "$1" -fill black +opaque white -format '%[fx:mean]' info:; }
export DISPLAY="$(cat "$QB_BUILD_DIR/wine/display")"
shown=
for _ in $(seq 100); do
  xwd -root -silent | convert xwd:- "$work/shot.png"
  left=$(share '#E03030')
  right=$(share '#30B060')
  if awk -v l="$left" -v r="$right" 'BEGIN { exit !(l > 0.1 && r > 0.1) }'; then shown=1; break; fi
  sleep 0.2
done
[ -n "$shown" ] || fail "the viewer never showed the host's colours (left $left, right $right of the screen)"
# The picture's left half is red and its right half green: in the screen's left quarter red
# outweighs green, in its third quarter green outweighs red.
quarter() { convert "$work/shot.png" -crop "320x800+$2+0" +repage -fuzz 6% -fill white -opaque "$1" -fill black +opaque white -format '%[fx:mean]' info:; }
awk -v r="$(quarter '#E03030' 0)" -v g="$(quarter '#30B060' 0)" 'BEGIN { exit !(r > g) }' || fail "the left of the picture is not the host's left colour"
awk -v r="$(quarter '#E03030' 640)" -v g="$(quarter '#30B060' 640)" 'BEGIN { exit !(g > r) }' || fail "the right of the picture is not the host's right colour"
echo "exit" >&3
wait_for_line "$work/op.out" '지원 종료' 60 >/dev/null
echo "the viewer shows the host's screen (red $left, green $right of the display)"
