#!/usr/bin/env bash
# A support session on this machine through the program's own windows: the project's signaling
# server on loopback; on one display the customer's main window (the test-server build without
# arguments) hosting inside a Wine virtual desktop whose background is red, so that its screen is
# told apart at a glance; on another display the operator's main window, logged in beforehand,
# connecting with the access code the customer's window shows. The customer lets the operator in
# from the request card; the operator's viewer window opens and shows the customer's desktop; a
# screenshot of the operator's screen is saved as a PNG whose path is printed; then the customer
# closes the window, which ends the session. The windows are driven by control id, as a person
# would click them, by the window harness (MainWindowScriptedTest.DemoHost and DemoOperator).
# QB_SIGNAL_BUILD_DIR may name a native tree whose signaling server is built already; QB_JOBS
# limits the build's parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
deps=$(bash scripts/setup.sh)
jobs=${QB_JOBS:-$(nproc)}
echo "== building (first run: a few minutes)"
native="${QB_SIGNAL_BUILD_DIR:-$top/build/native}"
if [ ! -x "$native/apps/signal-server/quillbeam-signal" ]; then
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_DEPS_DIR="$deps" >/dev/null
  cmake --build "$native" -j "$jobs" --target quillbeam-signal >/dev/null
fi
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_DEPS_DIR="$deps" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" -DQB_NATIVE_BUILD_DIR="$native" >/dev/null
cmake --build build/win -j "$jobs" --target quillbeam-testserver qb-operator-login qb_window_win_tests >/dev/null

export QB_WINE_RUN="$top/build/win/wine-run" QB_BUILD_DIR="$top/build/win" QB_NATIVE_BUILD_DIR="$native"
# The operator's display and prefix are the test fixture's; the customer's are the demo's own.
state="$top/build/win/wine"
host_state="$top/build/win/wine-demo-host"
bash scripts/wine-fixture.sh setup "$state"
bash scripts/wine-fixture.sh setup "$host_state"
host_wine() {
  WINEPREFIX="$host_state/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" \
    DISPLAY="$(cat "$host_state/display")" /usr/lib/wine/wine64 "$@"
}
work=$(mktemp -d)
cleanup() {
  [ -n "${host_pid:-}" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "${op_pid:-}" ] && kill "$op_pid" 2>/dev/null || true
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  exec 3>&- 4>&- 2>/dev/null || true
  bash scripts/wine-fixture.sh cleanup "$host_state" || true
  bash scripts/wine-fixture.sh cleanup "$state"
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=scripts/session-helpers.sh
. scripts/session-helpers.sh
harness="$QB_BUILD_DIR/apps/desktop/qb_window_win_tests.exe"
exe=$(to_windows_path "$QB_BUILD_DIR/apps/desktop/quillbeam-testserver.exe")
# Every program of the customer's prefix runs in one 1280x800 virtual desktop painted red.
host_wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d qb /f >/dev/null 2>&1
host_wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v qb /t REG_SZ /d 1280x800 /f >/dev/null 2>&1
host_wine reg add 'HKCU\Control Panel\Colors' /v Background /t REG_SZ /d '224 48 48' /f >/dev/null 2>&1

start_signal_server "$work"
echo "== signaling server on $QBM_SERVER (operator $DEMO_EMAIL)"
operator_login "$work/operator" "$DEMO_EMAIL" "$DEMO_PASSWORD"
mkdir -p "$work/host"

mkfifo "$work/host.in" "$work/op.in"
QB_WINDOW_EXE=$exe QB_WINDOW_PROFILE=$(to_windows_path "$work/host") \
  host_wine "$harness" --gtest_filter='*ScriptedTest.DemoHost' --gtest_color=no <"$work/host.in" >"$work/host.out" 2>&1 &
host_pid=$!
exec 3>"$work/host.in"
code=$(wait_for_line "$work/host.out" '^CODE ' 120 | awk '{print $2}')
echo "== the customer's window shows the access code ${code:0:4}  ${code:4}"

QB_WINDOW_EXE=$exe QB_WINDOW_PROFILE=$(to_windows_path "$work/operator") \
  "$QB_WINE_RUN" "$harness" --gtest_filter='*ScriptedTest.DemoOperator' --gtest_color=no <"$work/op.in" >"$work/op.out" 2>&1 &
op_pid=$!
exec 4>"$work/op.in"
echo "$code" >&4
echo "== the customer's window: $(wait_for_line "$work/host.out" '^VIEWING ' 120)"
echo "== the operator's window: $(wait_for_line "$work/op.out" '^VIEWER ' 120)"
# Screenshots of the operator's display until the customer's red desktop shows in the viewer.
shot="$top/build/demo-viewer.png"
export DISPLAY="$(cat "$state/display")"
shown=
for _ in $(seq 100); do
  xwd -root -silent | convert xwd:- "$shot"
  share=$(convert "$shot" -fuzz 6% -fill white -opaque '#E03030' -fill black +opaque white -format '%[fx:mean]' info:)
  if awk -v s="$share" 'BEGIN { exit !(s > 0.05) }'; then shown=1; break; fi
  sleep 0.2
done
[ -n "$shown" ] || { echo "the viewer window never showed the customer's desktop (last screenshot: $shot)" >&2; exit 1; }
echo "== screenshot of the operator's viewer window: $shot"
echo "end" >&3
wait "$host_pid" || { cat "$work/host.out" >&2; exit 1; }
host_pid=
wait "$op_pid" || { cat "$work/op.out" >&2; exit 1; }
op_pid=
echo "== the customer closed the window: $(grep -o '^CLOSED' "$work/host.out")"
echo "== the operator's window after the session: $(grep -o '^ENDED .*' "$work/op.out")"
