#!/usr/bin/env bash
# Console hosts and a measuring operator of the test-server build meet through the project's
# signaling server. A normal host's desktop reaches the operator through GDI capture with a
# frame rate and a bit rate in its diagnostics. A fixture host's screen (left half 0xE03030,
# right half 0x30B060) arrives as VP8 frames that the operator decodes, "monitors" messages
# arrive on its control channel, the first-screen timeout never fires, and the operator's
# quality, its hidden viewer and its monitor choice change the stream as the profile table says.
#   screen_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"

start_e2e
start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null

# A diagnostics line that shows frames and a bit rate.
moving='^DIAG .* (0\.[1-9]|[1-9][0-9]*\.[0-9]) FPS  ·  (0\.0[1-9]|0\.[1-9][0-9]|[1-9][0-9]*\.[0-9]+) Mbps'

# A normal host captures the Xvfb desktop (Wine's desktop window) through GDI, at the operator's
# default "eco": 1280x800 fits 1280x720 as 1152x720.
run_pair gdi host
wait_for_line "$work/gdi-op.out" '^PICTURE 1152x720 ' 60 || fail "no desktop picture: $(cat "$work/gdi-op.err")"
wait_for_line "$work/gdi-op.out" "$moving" 40 || fail "no bit rate: $(grep '^DIAG' "$work/gdi-op.out" | tail -n3)"
end_pair gdi

run_pair fix fixture
ready_at=$SECONDS

# The colour at a place of the picture is the fixture's within what VP8 at this rate keeps.
close_to() {
  python3 - "$1" "$2" <<'PY'
import sys
got, want = int(sys.argv[1], 16), int(sys.argv[2], 16)
sys.exit(0 if all(abs((got >> s & 255) - (want >> s & 255)) <= 16 for s in (0, 8, 16)) else 1)
PY
}
# check_picture SIZE LEFT RIGHT: the operator decoded a picture of that size and those colours.
check_picture() {
  local size=$1 left=$2 right=$3 line
  line=$(wait_for_line "$work/fix-op.out" "^PICTURE $size " 40) || fail "no $size picture: $(cat "$work/fix-op.err")"
  set -- $line
  close_to "$3" "$left" || fail "left half $3, expected about $left ($line)"
  close_to "$4" "$right" || fail "right half $4, expected about $right ($line)"
  echo "picture: $line"
}
# monitors_after N REGEX: the first "monitors" message after the Nth that matches, as JSON text.
monitors_count() { grep -c '^MONITORS ' "$work/fix-op.out" | tr -d '\r' || true; }
monitors_after() {
  local after=$1 regex=$2
  for _ in $(seq 200); do
    line=$(grep '^MONITORS ' "$work/fix-op.out" | tr -d '\r' | tail -n +"$((after + 1))" | grep -E -m1 "$regex" || true)
    if [ -n "$line" ]; then
      echo "${line#MONITORS }"
      return 0
    fi
    sleep 0.2
  done
  echo "no monitors message matching /$regex/ after message $after:" >&2
  grep '^MONITORS ' "$work/fix-op.out" >&2 || true
  return 1
}

# The first picture: the fixture's primary monitor, 320x180, with the operator's default "eco".
check_picture 320x180 0xE03030 0x30B060
first=$(monitors_after 0 '"since":[0-9]') || fail "no monitors message with a first frame"
items='"items":\[\{"height":180,"id":"DISPLAY1","primary":true,"width":320\},\{"height":320,"id":"DISPLAY2","primary":false,"width":180\}\]'
echo "$first" | grep -Eq "^\{\"console\":false,$items,\"oneStep\":false,\"paused\":false,\"quality\":\"eco\",\"selected\":\"DISPLAY1\",\"sharp\":false,\"since\":[0-9]+,\"supportMinimized\":null,\"tools\":true,\"type\":\"monitors\",\"video\":\{\"fps\":10,\"height\":180,\"kbps\":367,\"width\":320\}\}$" ||
  fail "first monitors message: $first"

# Frames flow: the fixture's still picture makes little data, but a frame rate.
wait_for_line "$work/fix-op.out" '^DIAG .* (0\.[1-9]|[1-9][0-9]*\.[0-9]) FPS' 40 ||
  fail "no diagnostics with frames: $(grep '^DIAG' "$work/fix-op.out" | tail -n3)"

# "original": preset 3 (no upscaling of the small monitor), 30 fps, its bitrate scaled to the size.
n=$(monitors_count)
echo '{"type":"quality","mode":"original"}' >&"$op_in"
line=$(monitors_after "$n" '"quality":"original"') || fail "quality not applied"
echo "$line" | grep -q '"sharp":true' || fail "original is not sharp: $line"
monitors_after "$n" '"video":\{"fps":30,"height":180,"kbps":643,"width":320\}' >/dev/null ||
  fail "no original profile"

# A hidden viewer gets 1 fps at 180 kbit/s; the switch restarts its picture from a new frame.
since_of() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])["since"])' "$1"; }
before=$(since_of "$(grep '^MONITORS ' "$work/fix-op.out" | tr -d '\r' | tail -n1 | cut -d' ' -f2-)")
n=$(monitors_count)
echo '{"type":"viewer-visibility","hidden":true}' >&"$op_in"
line=$(monitors_after "$n" '"since":[0-9]+,.*"video":\{"fps":1,"height":180,"kbps":180,"width":320\}') ||
  fail "no hidden-viewer profile"
hidden_since=$(since_of "$line")
[ "$hidden_since" != "$before" ] || fail "hiding kept the picture's first frame $before"
n=$(monitors_count)
echo '{"type":"viewer-visibility","hidden":false}' >&"$op_in"
line=$(monitors_after "$n" '"since":[0-9]+,.*"video":\{"fps":30,"height":180,"kbps":643,"width":320\}') ||
  fail "visible again without the original profile"
[ "$(since_of "$line")" != "$hidden_since" ] || fail "showing the viewer kept the hidden picture's first frame"

# A monitor the host does not have is ignored; the other fixture monitor is streamed.
n=$(monitors_count)
echo '{"type":"select-monitor","id":"DISPLAY9"}' >&"$op_in"
echo '{"type":"select-monitor","id":"DISPLAY2"}' >&"$op_in"
line=$(monitors_after "$n" '"selected":"DISPLAY2","sharp":true,"since":[0-9]') || fail "no stream of DISPLAY2"
echo "$line" | grep -q '"video":{"fps":30,"height":320,"kbps":' || fail "DISPLAY2 stream: $line"
grep '^MONITORS ' "$work/fix-op.out" | tail -n +"$((n + 1))" | grep -q '"selected":"DISPLAY9"' && fail "an unknown monitor was selected"
check_picture 180x320 0x3050E0 0x3050E0

# The host never gave up on the first screen: the operator is still there past the 60 s limit.
# Each round of this wait is the operator's next diagnostics line.
diag_count() { grep -c '^DIAG ' "$work/fix-op.out" || true; }
while [ $((SECONDS - ready_at)) -lt 65 ]; do
  kill -0 "$op_pid" 2>/dev/null || fail "the operator ended: $(cat "$work/fix-op.err")"
  seen=$(diag_count)
  for _ in $(seq 100); do
    [ "$(diag_count)" -gt "$seen" ] && break
    sleep 0.2
  done
  [ "$(diag_count)" -gt "$seen" ] || fail "the operator stopped measuring"
done
kill -0 "$op_pid" 2>/dev/null || fail "the operator ended: $(cat "$work/fix-op.err")"
grep -q 'media-timeout' "$SIGNAL_LOG" "$work/fix-host.out" "$work/fix-host.err" "$work/fix-op.err" && fail "a media-timeout fired"
grep -q '60초 안에' "$work/fix-op.err" && fail "the operator gave up on the first screen"

end_pair fix
echo "screen e2e passed"
