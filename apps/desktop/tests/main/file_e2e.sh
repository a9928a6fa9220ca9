#!/usr/bin/env bash
# Single files between a console host and a console operator of the test-server build, as real
# processes under Wine through the project's signaling server: a 30 MB file each way through the
# console's send and receive, byte-identical; then the sending operator is cut off in the middle
# of a file, the host keeps what arrived, and the same file sent again by a new operator resumes
# from it (the offset shows in the accept) and verifies.
#   file_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"

start_e2e
start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
cp -r "$work/op" "$work/op2"
mkdir -p "$work/host" "$work/files" "$work/host-got" "$work/op-got"

head -c 31457280 /dev/urandom >"$work/files/to-operator.bin"
head -c 31457280 /dev/urandom >"$work/files/to-host.bin"
digest() { sha256sum "$1" | awk '{print $1}'; }
win() { to_windows_path "$1"; }

mkfifo "$work/host.in"
QBM_PROFILE_DIR=$(win "$work/host") "$QB_WINE_RUN" "$exe_test" host \
  <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec 3>"$work/host.in"
code=$(wait_for_line "$work/host.out" '^SESSION ' 60 | awk '{print $2}')

# join NAME MODE: an operator (MODE join, or diagnose-join that prints the file channel's texts)
# approved by the host; sets op_id (its id at the host) and host_id (the host's id at it).
join() {
  local name=$1 mode=$2 before
  before=$(grep -c '^REQUEST ' "$work/host.out" || true)
  mkfifo "$work/$name.in"
  QBM_PROFILE_DIR=$(win "$work/$name") "$QB_WINE_RUN" "$exe_test" "$mode" "$code" \
    <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  eval "${name}_pid=$!"
  for _ in $(seq 300); do
    op_id=$(grep -E '^REQUEST ' "$work/host.out" | tr -d '\r' | sed -n "$((before + 1))p" | awk '{print $2}')
    [ -n "$op_id" ] && break
    sleep 0.2
  done
  [ -n "$op_id" ] || fail "no join request from $name"
  echo "approve $op_id" >&3
  host_id=$(wait_for_line "$work/$name.out" '^READY ' 60 | awk '{print $2}')
  wait_for_line "$work/host.out" "^READY $op_id" 60 >/dev/null
}

# Host to operator.
join op join
exec 4>"$work/op.in"
# The file channel opens a moment after READY: the command says so until then.
for _ in $(seq 100); do
  echo "send $op_id $(win "$work/files/to-operator.bin")" >&3
  grep -q "^FILE " "$work/op.out" 2>/dev/null && break
  sleep 0.3
  grep -q "^FILE " "$work/op.out" 2>/dev/null && break
done
line=$(wait_for_line "$work/op.out" "^FILE $host_id to-operator.bin \(31457280 bytes\)\. 저장: receive $host_id 저장경로 / 거절: cancel $host_id$" 60) ||
  fail "the operator was not offered the file"
echo "receive $host_id $(win "$work/op-got/to-operator.bin")" >&4
wait_for_line "$work/op.out" '^파일 저장 완료$' 300 >/dev/null || fail "the operator did not store the file: $(cat "$work/op.err")"
[ "$(digest "$work/op-got/to-operator.bin")" = "$(digest "$work/files/to-operator.bin")" ] || fail "host to operator: the file differs"
echo "host to operator: 30 MB verified"

# Operator to host.
echo "send $host_id $(win "$work/files/to-host.bin")" >&4
wait_for_line "$work/host.out" "^FILE $op_id to-host.bin \(31457280 bytes\)" 60 >/dev/null || fail "the host was not offered the file"
echo "receive $op_id $(win "$work/host-got/to-host.bin")" >&3
wait_for_line "$work/host.out" '^파일 저장 완료$' 300 >/dev/null || fail "the host did not store the file: $(cat "$work/host.err")"
[ "$(digest "$work/host-got/to-host.bin")" = "$(digest "$work/files/to-host.bin")" ] || fail "operator to host: the file differs"
echo "operator to host: 30 MB verified"
echo exit >&4
exec 4>&-
wait "$op_pid" || true

# A cut in the middle: a measuring operator sends, and is killed once part of the file arrived.
rm -rf "$work/op-got" && mkdir -p "$work/resume"
offered=$(grep -c '^FILE ' "$work/host.out" || true)
join op2 diagnose-join
exec 5>"$work/op2.in"
wait_for_line "$work/op2.out" '^FILES \{"type":"batch-cap"' 60 >/dev/null || fail "no file channel towards the host"
echo "send $host_id $(win "$work/files/to-operator.bin")" >&5
for _ in $(seq 300); do
  [ "$(grep -c '^FILE ' "$work/host.out" || true)" -gt "$offered" ] && break
  sleep 0.2
done
[ "$(grep -c '^FILE ' "$work/host.out" || true)" -gt "$offered" ] || fail "the host was not offered the file again"
echo "receive $op_id $(win "$work/resume/to-operator.bin")" >&3
for _ in $(seq 600); do
  [ -n "$(find "$work/resume" -type f -size +2M 2>/dev/null)" ] && break
  sleep 0.05
done
[ -n "$(find "$work/resume" -type f -size +2M)" ] || fail "nothing arrived at the host"
kill "$op2_pid"
wait "$op2_pid" 2>/dev/null || true
wait_for_line "$work/host.out" "^LEFT $op_id" 120 >/dev/null || fail "the host did not see the operator go"
partial=$(find "$work/resume" -name 'to-operator.bin.qbm-*.part')
[ -n "$partial" ] || fail "no partial file: $(ls -la "$work/resume")"
kept=$(stat -c %s "$partial")
[ "$kept" -gt 0 ] && [ "$kept" -lt 31457280 ] || fail "partial file of $kept bytes"
[ ! -e "$work/resume/to-operator.bin" ] || fail "an unfinished file under its final name"
echo "cut: $kept bytes kept"

# The same file again from a new operator resumes from what was kept.
rm -rf "$work/op3" && cp -r "$work/op" "$work/op3"
offered=$(grep -c '^FILE ' "$work/host.out" || true)
join op3 diagnose-join
exec 6>"$work/op3.in"
wait_for_line "$work/op3.out" '^FILES \{"type":"batch-cap"' 60 >/dev/null || fail "no file channel towards the host"
echo "send $host_id $(win "$work/files/to-operator.bin")" >&6
for _ in $(seq 300); do
  [ "$(grep -c '^FILE ' "$work/host.out" || true)" -gt "$offered" ] && break
  sleep 0.2
done
echo "receive $op_id $(win "$work/resume/to-operator.bin")" >&3
accept=$(wait_for_line "$work/op3.out" '^FILES \{"offset":[0-9]+,"type":"accept"\}' 60) || fail "no accept"
[ "$accept" = "FILES {\"offset\":$kept,\"type\":\"accept\"}" ] || fail "accepted from the wrong place: $accept (kept $kept)"
wait_for_line "$work/host.out" '^파일 저장 완료$' 300 >/dev/null
[ "$(grep -c '^파일 저장 완료$' "$work/host.out")" -ge 2 ] || {
  for _ in $(seq 600); do [ "$(grep -c '^파일 저장 완료$' "$work/host.out")" -ge 2 ] && break; sleep 0.2; done
}
[ "$(grep -c '^파일 저장 완료$' "$work/host.out")" -ge 2 ] || fail "the resumed file was not stored: $(cat "$work/host.err")"
[ "$(digest "$work/resume/to-operator.bin")" = "$(digest "$work/files/to-operator.bin")" ] || fail "the resumed file differs"
[ -z "$(find "$work/resume" -name '*.part')" ] || fail "the partial file stayed"
echo "resumed at $kept bytes: verified"
echo exit >&3
exec 3>&- 5>&- 6>&-
