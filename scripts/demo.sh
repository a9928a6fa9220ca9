#!/usr/bin/env bash
# A support session on this machine: the project's signaling server on loopback, a console host
# (the fixture host, whose screen is its two-coloured test pattern) and a console operator (the
# test-server build under Wine, `join <code>`) meeting through it. The host approves the operator;
# the operator's viewer window opens and shows the host's screen; a screenshot of it is saved as a
# PNG whose path is printed; then the host ends the session.
# QB_SIGNAL_BUILD_DIR may name a native tree whose signaling server is built already.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
deps=$(bash scripts/setup.sh)
jobs=$(nproc)
echo "== building (first run: a few minutes)"
native="${QB_SIGNAL_BUILD_DIR:-$top/build/native}"
if [ ! -x "$native/apps/signal-server/quillbeam-signal" ]; then
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_DEPS_DIR="$deps" >/dev/null
  cmake --build "$native" -j "$jobs" --target quillbeam-signal >/dev/null
fi
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_DEPS_DIR="$deps" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" -DQB_NATIVE_BUILD_DIR="$native" >/dev/null
cmake --build build/win -j "$jobs" --target quillbeam-testserver qb-operator-login >/dev/null

export QB_WINE_RUN="$top/build/win/wine-run" QB_BUILD_DIR="$top/build/win" QB_NATIVE_BUILD_DIR="$native"
state="$top/build/win/wine"
bash scripts/wine-fixture.sh setup "$state"
work=$(mktemp -d)
cleanup() {
  [ -n "${host_pid:-}" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "${join_pid:-}" ] && kill "$join_pid" 2>/dev/null || true
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  bash scripts/wine-fixture.sh cleanup "$state"
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=scripts/session-helpers.sh
. scripts/session-helpers.sh

start_signal_server "$work"
echo "== signaling server on $QBM_SERVER (operator $DEMO_EMAIL)"
operator_login "$work/operator" "$DEMO_EMAIL" "$DEMO_PASSWORD"

mkfifo "$work/host.in" "$work/join.in"
QBM_PROFILE_DIR=$(to_windows_path "$work/host") "$QB_WINE_RUN" "$QB_BUILD_DIR/apps/desktop/quillbeam-testserver.exe" fixture \
  <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
exec 3>"$work/host.in"
code=$(wait_for_line "$work/host.out" '^SESSION ' 60 | awk '{print $2}')
echo "== host is waiting with access code $code"

QBM_PROFILE_DIR=$(to_windows_path "$work/operator") "$QB_WINE_RUN" "$QB_BUILD_DIR/apps/desktop/quillbeam-testserver.exe" join "$code" \
  <"$work/join.in" >"$work/join.out" 2>"$work/join.err" &
join_pid=$!
exec 4>"$work/join.in"
request=$(wait_for_line "$work/host.out" '^REQUEST ' 60)
echo "== host: $request"
id=$(echo "$request" | awk '{print $2}')
echo "approve $id" >&3
wait_for_line "$work/host.out" '^READY' 60 >/dev/null
wait_for_line "$work/join.out" '^READY' 60 >/dev/null
echo "== both sides are READY: the operator is in"
video=$(wait_for_line "$work/join.out" '^VIDEO [0-9]+x[0-9]+' 60)
echo "== the viewer decodes the host's screen: $video"
# The window shows the picture once the frame after the decoded one is pumped: take screenshots
# until the host's pattern (its left colour, 0xE03030) is on the screen.
shot="$top/build/demo-viewer.png"
export DISPLAY="$(cat "$state/display")"
shown=
for _ in $(seq 50); do
  xwd -root -silent | convert xwd:- "$shot"
  share=$(convert "$shot" -fuzz 6% -fill white -opaque '#E03030' -fill black +opaque white -format '%[fx:mean]' info:)
  if awk -v s="$share" 'BEGIN { exit !(s > 0.01) }'; then shown=1; break; fi
  sleep 0.2
done
[ -n "$shown" ] || { echo "the viewer window never showed the host's screen (last screenshot: $shot)" >&2; exit 1; }
echo "== screenshot of the viewer window: $shot"
echo "exit" >&3
wait "$host_pid" || true
host_pid=
wait "$join_pid" || true
join_pid=
echo "== host output:"; sed 's/^/   /' "$work/host.out"
echo "== operator output:"; sed 's/^/   /' "$work/join.out"
