#!/usr/bin/env bash
# The text clipboard between real processes under Wine, each side with its own screen, prefix and
# so its own clipboard: a console host (on the desktop fixture, beside a window that records what
# the clipboard holds when Ctrl+V reaches it) and a measuring operator meet, the customer grants
# control, and then
#   - text the customer copies (Korean with an emoji, then exactly 1 MiB) appears on the
#     operator's clipboard, and a text of 1 MiB and one byte is not sent;
#   - text the operator copies is on the host's clipboard when the Ctrl+V chord, marked as a
#     synced paste, reaches the window;
#   - with the clipboard switched off neither direction shares anything, and once it is on
#     again both do.
# Both programs open their clipboard with a window of their own (QBM_CLIPBOARD_WINDOW), as a
# session under the main window does with the main window.
#   text_clipboard_desktop_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
. "$QB_SOURCE_DIR/apps/desktop/tests/call/input_target.sh"
start_e2e
tools="$QB_BUILD_DIR/apps/desktop/qb_clipboard_win_tests.exe"

# clip RUN copy|read FILE: copies FILE's text to the clipboard of RUN's screen, or reads that
# clipboard's text into FILE.
clip() {
  local suite=Copy
  [ "$2" = read ] && suite=Read
  QB_CLIP_FILE=$(to_windows_path "$3") "$1" "$tools" --gtest_color=no \
    --gtest_filter="ClipboardToolScriptedTest.$suite" >"$work/clip.out" 2>&1 || fail "clipboard $2: $(cat "$work/clip.out")"
}
host_copy() { clip "$QB_WINE_DESKTOP_RUN" copy "$1"; }
op_copy() { clip "$QB_WINE_RUN" copy "$1"; }
# texts_taken: how many texts the operator has put on its clipboard.
texts_taken() { grep -c '^CLIPBOARD_TEXT ' "$work/clip-op.out" || true; }
# host_sends_first FILE: the customer copies FILE until the operator has taken it (a copy made
# before the operator's announcement reached the host counts as already seen there).
host_sends_first() {
  local attempt
  for attempt in $(seq 6); do
    host_copy "$1"
    count_lines "$work/clip-op.out" '^CLIPBOARD_TEXT ' 1 10 && return 0
  done
  fail "the first text did not reach the operator: $(cat "$work/clip-op.out")"
}
op_clipboard_is() {
  clip "$QB_WINE_RUN" read "$work/op-read"
  cmp -s "$1" "$work/op-read" || fail "the operator's clipboard holds $(wc -c <"$work/op-read") bytes, not $1"
}
epoch() { grep -c '원격 제어 허용됨' "$work/clip-op.out" || true; }
paste_chord() { echo "{\"type\":\"chord\",\"key\":\"V\",\"ctrl\":true,\"epoch\":$(epoch)}" >&"$op_in"; }
# The customer's question about the join request takes the front; the operator's click brings
# the paste target back (the first input waits for the operator's picture to be live).
click_target() {
  local attempt
  for attempt in $(seq 12); do
    echo "{\"type\":\"click\",\"button\":\"left\",\"x\":0.1,\"y\":0.1,\"epoch\":$(epoch)}" >&"$op_in"
    count_lines "$work/target.out" '^TARGET click' 1 10 && return 0
  done
  fail "the click did not reach the paste target: $(cat "$work/target.out")"
}

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
def write(name, text):
    open(f"{work}/{name}", "wb").write(text.encode())
write("korean", "고객이 복사한 글입니다 😀 안녕하세요")
mib = 1048576
body = ("한글 텍스트 😀 " * 40000).encode()[: mib - 16].decode("utf-8", "ignore")
body += "x" * (mib - len(body.encode()))
assert len(body.encode()) == mib
write("mebibyte", body)
write("over", body + "y")
write("marker", "표시 텍스트")
write("operator", "상담원이 복사한 글 🙂")
write("while-off", "꺼진 동안 복사한 글")
write("after-on", "다시 켠 뒤의 글")
write("host-after-on", "고객이 다시 켠 뒤 복사한 글")
PY

start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null

QB_CLIP_FILE=$(to_windows_path "$work/pasted") QB_PASTE_COUNT=2 "$QB_WINE_DESKTOP_RUN" "$tools" --gtest_color=no \
  --gtest_filter='ClipboardTargetScriptedTest.*' >"$work/target.out" 2>"$work/target.err" &
target_pid=$!
pids+=($target_pid)
wait_for_line "$work/target.out" '^TARGET READY' 60 >/dev/null

export QBM_CLIPBOARD_WINDOW=1
HOST_WINE_RUN=$QB_WINE_DESKTOP_RUN
run_pair clip host
id=$(wait_for_line "$work/clip-host.out" '^REQUEST ' 10 | awk '{print $2}')
for attempt in $(seq 12); do
  echo "control $id" >&"$host_in"
  count_lines "$work/clip-host.out" '^GRANTED ' 1 5 && break
done
count_lines "$work/clip-op.out" '원격 제어 허용됨' 1 || fail "no grant: $(cat "$work/clip-op.out")"

# The customer's copies reach the operator.
host_sends_first "$work/korean"
op_clipboard_is "$work/korean"
taken=$(texts_taken)
host_copy "$work/mebibyte"
count_lines "$work/clip-op.out" '^CLIPBOARD_TEXT ' $((taken + 1)) || fail "1 MiB did not arrive: $(cat "$work/clip-op.out")"
grep -q '^CLIPBOARD_TEXT 1048576' "$work/clip-op.out" || fail "the 1 MiB text arrived cut: $(cat "$work/clip-op.out")"
op_clipboard_is "$work/mebibyte"
host_copy "$work/over"
host_copy "$work/marker"
count_lines "$work/clip-op.out" '^CLIPBOARD_TEXT ' $((taken + 2)) || fail "the marker did not arrive: $(cat "$work/clip-op.out")"
op_clipboard_is "$work/marker"
grep -q '^CLIPBOARD_TEXT 1048577' "$work/clip-op.out" && fail "a text over 1 MiB was sent"

# The operator's copy is on the host's clipboard when its paste arrives.
click_target
op_copy "$work/operator"
paste_chord
count_lines "$work/target.out" '^PASTED 1 ' 1 || fail "no paste: $(cat "$work/target.out")"
cmp -s "$work/operator" "$work/pasted.1" || fail "the paste found $(wc -c <"$work/pasted.1") bytes, not the operator's text"

# Switched off on the host: the operator hears it, and neither side shares.
echo "clipboard-off" >&"$host_in"
wait_for_line "$work/clip-op.out" '^CLIPBOARD_SETTING \{"enabled":false' 30 >/dev/null
op_copy "$work/while-off"
paste_chord
host_copy "$work/while-off"
echo "clipboard-on" >&"$host_in"
count_lines "$work/clip-op.out" '^CLIPBOARD_SETTING \{"enabled":true' 1 || fail "the clipboard did not come on again"
op_copy "$work/after-on"
paste_chord
count_lines "$work/target.out" '^PASTED 2 ' 1 || fail "no paste after the switch: $(cat "$work/target.out")"
cmp -s "$work/after-on" "$work/pasted.2" || fail "the paste during the switch-off went through"
host_copy "$work/host-after-on"
count_lines "$work/clip-op.out" '^CLIPBOARD_TEXT ' $((taken + 3)) || fail "nothing arrived after the switch: $(cat "$work/clip-op.out")"
op_clipboard_is "$work/host-after-on"
[ "$(texts_taken)" -eq $((taken + 3)) ] || fail "the operator took a text while the clipboard was off"

wait "$target_pid" || fail "the paste target's check failed: $(cat "$work/target.out")"
end_pair clip
echo "text clipboard end to end: ok"
