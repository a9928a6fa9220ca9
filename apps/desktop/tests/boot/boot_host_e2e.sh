#!/usr/bin/env bash
# The installed host with real services under Wine against the project's signaling server. In a
# prefix of its own (its service manager starts with QBM_SERVER pointing at this script's server):
# the program copied as quillbeamhost.exe, the key made as the installation makes it, password
# access switched on in the installed host's window (the sealed Enrollment value appears and the
# tray session marks DesktopStarted); after a restart (the volatile subkey gone) QuillbeamHost,
# started with sc, registers at /v1/boot-host with its bearer credential; an operator who joins
# by the PC ID with the right password sees the console desktop through QuillbeamDesktop; wrong
# passwords are refused and the sixth try within a minute is refused even when right; a re-sealed
# enrollment restarts the registration; DesktopStarted makes the service stand aside; a stop
# while registered ends the service.
#   boot_host_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
start_e2e
harness="$QB_BUILD_DIR/apps/desktop/qb_boot_win_tests.exe"

port=$(free_port)
export QBM_SERVER="ws://127.0.0.1:$port"
own_wine_prefix
key='HKLM\SOFTWARE\Quillbeam\HostEnrollment'
# Services get the system environment: the test-server build's address goes there, and the
# prefix's session starts again to take it.
run reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v QBM_SERVER /t REG_SZ \
  /d "$QBM_SERVER" /f >/dev/null 2>&1
WINEPREFIX="$state/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
WINEPREFIX="$state/prefix" /usr/lib/wine/wineserver -w 2>/dev/null || true
WINEPREFIX="$state/prefix" /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
run wineboot </dev/null >/dev/null 2>&1 || true

SIGNAL_PORT=$port start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null

mkdir -p "$work/installed"
cp "$exe_test" "$work/installed/quillbeamhost.exe"
installed=$(to_windows_path "$work/installed/quillbeamhost.exe")
# Started from the tray entry under an account the installation gave no access (here: no key at
# all), the installed host leaves quietly.
run "$work/installed/quillbeamhost.exe" --tray </dev/null >"$work/tray.out" 2>&1 || fail "--tray without the key: $(cat "$work/tray.out")"
echo "ok: a --tray start without access to the key ends at once without a window"
run reg add "$key" /reg:32 /f >/dev/null 2>&1 || fail "the key could not be made"

# The window: password access on, the enrollment sealed in the registry, the tray session hosts.
device_password="부팅 호스트 비밀번호 2026"
QB_INSTALLED_EXE=$installed QB_DEVICE_PASSWORD=$device_password run "$harness" --gtest_color=no \
  --gtest_filter='InstalledHostScriptedTest.PasswordAccess*' >"$work/window.out" 2>&1 ||
  { cat "$work/window.out"; fail "the installed host's window"; }
pc_id=$(grep -m1 '^PCID ' "$work/window.out" | awk '{print $2}' | tr -d '\r')
grep -q '^DESKTOP-STARTED' "$work/window.out" || fail "the tray session did not mark DesktopStarted"
echo "ok: password access on in the installed host's window (PC ID $pc_id), enrollment sealed, DesktopStarted marked"

# The server learns the enrolled PC; a restart of Windows removes the volatile subkey.
python3 - "$work/signal.json" "$pc_id" <<'PY'
import json, sys
path, pc = sys.argv[1], sys.argv[2]
config = json.load(open(path))
config["enrollments"] = [{"pc_id": pc}]
json.dump(config, open(path, "w"))
PY
kill -HUP "$server_pid"
wait_for_line "$SIGNAL_LOG" ' reload ' 20 >/dev/null
run reg delete "$key\\DesktopStarted" /reg:32 /f >/dev/null 2>&1 || fail "no DesktopStarted to remove"

# The two services, as the installation registers them. A fresh prefix's service manager may
# still be settling: ask again until it knows them.
sc() { run sc "$@" 2>&1 | tr -d '\r'; }
for service in "QuillbeamDesktop --desktop-service" "QuillbeamHost --boot-service"; do
  set -- $service
  for _ in $(seq 50); do
    sc query "$1" | grep -q STATE && break
    sc create "$1" binPath= "\"$installed\" $2" >/dev/null
    sleep 0.2
  done
  sc query "$1" | grep -q STATE || fail "$1 was not registered"
done
start_service() {
  for _ in $(seq 20); do
    sc start "$1" >/dev/null || true
    sc query "$1" | grep -q RUNNING && return 0
    sleep 0.5
  done
  return 1
}
start_service QuillbeamDesktop || fail "QuillbeamDesktop did not start"
start_service QuillbeamHost || fail "QuillbeamHost did not start"
wait_for_line "$SIGNAL_LOG" "connect role=boot-desktop .*pc=$pc_id" 60 >/dev/null ||
  fail "the host service did not register"
registrations() { grep -cE "connect role=boot-(desktop|registration) .*pc=$pc_id" "$SIGNAL_LOG" || true; }
echo "ok: QuillbeamHost registered at /v1/boot-host as $pc_id"

# join NAME PASSWORD: a measuring operator by the PC ID with the password; its output is
# $work/NAME.out and .err, its process $join_pid, its standard input $join_in.
join() {
  local name=$1 password=$2
  mkfifo "$work/$name.in"
  cp -r "$work/op" "$work/$name-profile"
  QBM_PROFILE_DIR=$(to_windows_path "$work/$name-profile") run "$exe_test" password-diagnose-join "$pc_id" \
    <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  join_pid=$!
  pids+=($join_pid)
  exec {join_in}>"$work/$name.in"
  echo "$password" >&$join_in
}

join right "$device_password"
wait_for_line "$work/right.out" '^READY ' 120 >/dev/null || { cat "$work/right.err"; fail "the operator was not admitted"; }
wait_for_line "$work/right.out" '^PICTURE ' 120 >/dev/null || { cat "$work/right.err"; fail "no picture of the console desktop"; }
picture=$(grep -m1 '^PICTURE ' "$work/right.out" | tr -d '\r')
echo "ok: admitted by challenge and proof, the console desktop shown ($picture)"
echo exit >&$join_in
wait "$join_pid" 2>/dev/null || true
exec {join_in}>&-

# Five wrong passwords within a minute, then the right one: all refused.
for try in 1 2 3 4 5 6; do
  password="틀린 비밀번호 $try"
  [ "$try" = 6 ] && password=$device_password
  join "wrong$try" "$password"
  wait "$join_pid" && fail "try $try was admitted"
  exec {join_in}>&-
  grep -q "비밀번호 인증에 실패했습니다." "$work/wrong$try.err" || fail "try $try: $(cat "$work/wrong$try.err")"
done
echo "ok: wrong passwords refused, and the sixth try within a minute even with the right one"

# A re-sealed enrollment (other bytes, the same record) restarts the registration.
before=$(registrations)
run "$harness" --gtest_color=no --gtest_filter='InstalledHostScriptedTest.SealTheEnrollmentAgain' >"$work/reseal.out" 2>&1 ||
  { cat "$work/reseal.out"; fail "the enrollment could not be sealed again"; }
started=$SECONDS
for _ in $(seq 300); do [ "$(registrations)" -gt "$before" ] && break; sleep 0.1; done
[ "$(registrations)" -gt "$before" ] || fail "the registration did not restart"
echo "ok: the changed enrollment restarted the registration after $((SECONDS - started)) s"

# Without the desktop flag the service registers without a screen and authenticates operators
# itself: a right proof gets the operator "host-waiting".
before=$(grep -c "connect role=boot-registration .*pc=$pc_id" "$SIGNAL_LOG" || true)
QB_ENROLLMENT_DESKTOP=false run "$harness" --gtest_color=no --gtest_filter='InstalledHostScriptedTest.SealTheEnrollmentAgain' \
  >"$work/reseal-only.out" 2>&1 || { cat "$work/reseal-only.out"; fail "no registration-only enrollment"; }
wait_for_line "$SIGNAL_LOG" "connect role=boot-registration .*pc=$pc_id" 60 >/dev/null ||
  fail "the registration-only connection was not made"
join waiting "$device_password"
wait_for_line "$work/waiting.out" "^HOST_WAITING $pc_id" 120 >/dev/null ||
  { cat "$work/waiting.err"; fail "the registration-only host did not admit the operator"; }
echo exit >&$join_in
exec {join_in}>&-
wait "$join_pid" 2>/dev/null || true
echo "ok: the registration-only connection answered the challenge and the operator is waiting for the PC"

# DesktopStarted: the service stands aside, and an operator finds the PC offline.
disconnects() { grep -c "disconnect role=host" "$SIGNAL_LOG" || true; }
before=$(disconnects)
run reg add "$key\\DesktopStarted" /reg:32 /f >/dev/null 2>&1
for _ in $(seq 300); do [ "$(disconnects)" -gt "$before" ] && break; sleep 0.1; done
[ "$(disconnects)" -gt "$before" ] || fail "the host service did not stand aside"
count=$(registrations)
join aside "$device_password"
wait "$join_pid" && fail "an operator reached a PC whose host service stood aside"
exec {join_in}>&-
grep -q "대상 PC가 오프라인이거나" "$work/aside.err" || fail "stood aside: $(cat "$work/aside.err")"
[ "$(registrations)" = "$count" ] || fail "the idle service registered again"
sc query QuillbeamHost | grep -q RUNNING || fail "the idle service stopped by itself"
echo "ok: DesktopStarted made the host service stand aside"

# Stopping the service while it is registered.
# The service reads DesktopStarted only at the start of each round: idle, it needs a restart.
sc stop QuillbeamHost >/dev/null
for _ in $(seq 100); do sc query QuillbeamHost | grep -q STOPPED && break; sleep 0.1; done
run reg delete "$key\\DesktopStarted" /reg:32 /f >/dev/null 2>&1
count=$(registrations)
start_service QuillbeamHost || fail "QuillbeamHost did not start again"
for _ in $(seq 300); do [ "$(registrations)" -gt "$count" ] && break; sleep 0.1; done
[ "$(registrations)" -gt "$count" ] || fail "the restarted service did not register"
stop_started=$(date +%s%N)
sc stop QuillbeamHost >/dev/null
for _ in $(seq 300); do sc query QuillbeamHost | grep -q STOPPED && break; sleep 0.05; done
sc query QuillbeamHost | grep -q STOPPED || fail "the service did not stop"
echo "ok: a registered host service stopped $(( ($(date +%s%N) - stop_started) / 1000000 )) ms after sc stop"
sc stop QuillbeamDesktop >/dev/null || true
echo "boot host e2e: all checks passed"
