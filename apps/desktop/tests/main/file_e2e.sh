#!/usr/bin/env bash
# Single files between a console host and a console operator of the test-server build, as real
# processes under Wine through the project's signaling server: 30 MB from the host and 20 MB from
# the operator through the console's send and receive, byte-identical; then the sending operator is cut off in the middle
# of a file, the host keeps what arrived, and the same file sent again by a new operator resumes
# from it (the offset shows in the accept) and verifies.
#   file_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"

start_e2e
start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
for n in 2 3 4; do cp -r "$work/op" "$work/op$n"; done
# The files live on the prefix's own drive C:, as they would on a Windows PC.
drive_c=$(dirname "$QB_WINE_RUN")/wine/prefix/drive_c
files="$drive_c/qb-file-e2e-$$"
e2e_extra_cleanup() { rm -rf "$files"; }
mkdir -p "$work/host" "$files/send" "$files/host-got" "$files/op-got" "$files/resume"
head -c 31457280 /dev/urandom >"$files/send/to-operator.bin"
head -c 20971520 /dev/urandom >"$files/send/to-host.bin"
digest() { sha256sum "$1" | awk '{print $1}'; }
win() {
  case $1 in
    "$drive_c"/*) local rest=${1#"$drive_c"}; echo "C:${rest//\//\\}" ;;
    *) to_windows_path "$1" ;;
  esac
}

mkfifo "$work/host.in"
QBM_PROFILE_DIR=$(win "$work/host") "$QB_WINE_RUN" "$exe_test" host \
  <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec 3>"$work/host.in"
code=$(wait_for_line "$work/host.out" '^SESSION ' 60 | awk '{print $2}')

# join NAME MODE: an operator (MODE join, or diagnose-join that prints the file channel's texts)
# approved by the host; sets op_id (its id at the host), host_id (the host's id at it), op_pid and
# op_in (the descriptor of its standard input).
join() {
  local name=$1 mode=$2 before
  before=$(grep -c '^REQUEST ' "$work/host.out" || true)
  mkfifo "$work/$name.in"
  QBM_PROFILE_DIR=$(win "$work/$name") "$QB_WINE_RUN" "$exe_test" "$mode" "$code" \
    <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  op_pid=$!
  exec {op_in}>"$work/$name.in"
  for _ in $(seq 300); do
    op_id=$( (grep -E '^REQUEST ' "$work/host.out" || true) | tr -d '\r' | sed -n "$((before + 1))p" | awk '{print $2}')
    [ -n "$op_id" ] && break
    sleep 0.2
  done
  [ -n "$op_id" ] || fail "no join request from $name"
  echo "approve $op_id" >&3
  host_id=$(wait_for_line "$work/$name.out" '^READY ' 60 | awk '{print $2}')
  wait_for_line "$work/host.out" "^READY $op_id" 60 >/dev/null
}

# Without a screen from this console host an operator gives up 60 s after joining, so every step
# has an operator of its own, and what an operator sends is 20 MB: its way to the host moved
# between 0.5 and 2 MB/s under Wine here.
# Operator to host.
join op4 join
for _ in $(seq 100); do
  grep -q '^FILE ' "$work/host.out" 2>/dev/null && break
  echo "send $host_id $(win "$files/send/to-host.bin")" >&"$op_in"
  sleep 0.3
done
wait_for_line "$work/host.out" "^FILE $op_id to-host.bin \(20971520 bytes\)" 60 >/dev/null || fail "the host was not offered the file"
echo "receive $op_id $(win "$files/host-got/to-host.bin")" >&3
started=$SECONDS
wait_for_line "$work/host.out" '^파일 저장 완료' 300 >/dev/null || fail "the host did not store the file: $(cat "$work/host.err")"
[ "$(digest "$files/host-got/to-host.bin")" = "$(digest "$files/send/to-host.bin")" ] || fail "operator to host: the file differs"
echo "operator to host: 20 MB verified ($((SECONDS - started)) s)"
echo exit >&"$op_in"
exec {op_in}>&-
wait "$op_pid" || true

# Host to operator.
join op join
# The file channel opens a moment after READY: the command says so until then.
for _ in $(seq 100); do
  echo "send $op_id $(win "$files/send/to-operator.bin")" >&3
  grep -q "^FILE " "$work/op.out" 2>/dev/null && break
  sleep 0.3
  grep -q "^FILE " "$work/op.out" 2>/dev/null && break
done
line=$(wait_for_line "$work/op.out" "^FILE $host_id to-operator.bin \(31457280 bytes\)\. 저장: receive $host_id 저장경로 / 거절: cancel $host_id" 60) ||
  fail "the operator was not offered the file"
echo "receive $host_id $(win "$files/op-got/to-operator.bin")" >&"$op_in"
started=$SECONDS
wait_for_line "$work/op.out" '^파일 저장 완료' 300 >/dev/null || fail "the operator did not store the file: $(cat "$work/op.err")"
[ "$(digest "$files/op-got/to-operator.bin")" = "$(digest "$files/send/to-operator.bin")" ] || fail "host to operator: the file differs"
echo "host to operator: 30 MB verified ($((SECONDS - started)) s)"

echo exit >&"$op_in"
exec {op_in}>&-
wait "$op_pid" || true

# A cut in the middle: a measuring operator sends, and is killed once part of the file arrived.
rm -rf "$files/op-got" "$files/host-got"
offered=$(grep -c '^FILE ' "$work/host.out" || true)
join op2 diagnose-join
wait_for_line "$work/op2.out" '^FILES \{"type":"batch-cap"' 60 >/dev/null || fail "no file channel towards the host"
echo "send $host_id $(win "$files/send/to-host.bin")" >&"$op_in"
for _ in $(seq 300); do
  [ "$(grep -c '^FILE ' "$work/host.out" || true)" -gt "$offered" ] && break
  sleep 0.2
done
[ "$(grep -c '^FILE ' "$work/host.out" || true)" -gt "$offered" ] || fail "the host was not offered the file again"
echo "receive $op_id $(win "$files/resume/to-host.bin")" >&3
for _ in $(seq 600); do
  [ -n "$(find "$files/resume" -type f -size +2M 2>/dev/null)" ] && break
  sleep 0.05
done
[ -n "$(find "$files/resume" -type f -size +2M)" ] || fail "nothing arrived at the host"
kill "$op_pid"
wait "$op_pid" 2>/dev/null || true
exec {op_in}>&-
wait_for_line "$work/host.out" "^LEFT $op_id" 120 >/dev/null || fail "the host did not see the operator go"
# The host prints LEFT, then lets go of the peer's transfer, which keeps what arrived.
for _ in $(seq 100); do
  partial=$(find "$files/resume" -name 'to-host.bin.qbm-*.part')
  [ -n "$partial" ] && break
  sleep 0.1
done
[ -n "$partial" ] || fail "no partial file: $(ls -la "$files/resume")"
kept=$(stat -c %s "$partial")
[ "$kept" -gt 0 ] && [ "$kept" -lt 20971520 ] || fail "partial file of $kept bytes"
[ ! -e "$files/resume/to-host.bin" ] || fail "an unfinished file under its final name"
echo "cut: $kept bytes kept"

# The same file again from a new operator resumes from what was kept.
offered=$(grep -c '^FILE ' "$work/host.out" || true)
join op3 diagnose-join
wait_for_line "$work/op3.out" '^FILES \{"type":"batch-cap"' 60 >/dev/null || fail "no file channel towards the host"
echo "send $host_id $(win "$files/send/to-host.bin")" >&"$op_in"
for _ in $(seq 300); do
  [ "$(grep -c '^FILE ' "$work/host.out" || true)" -gt "$offered" ] && break
  sleep 0.2
done
echo "receive $op_id $(win "$files/resume/to-host.bin")" >&3
accept=$(wait_for_line "$work/op3.out" '^FILES \{"offset":[0-9]+,"type":"accept"\}' 60) || fail "no accept"
[ "$accept" = "FILES {\"offset\":$kept,\"type\":\"accept\"}" ] || fail "accepted from the wrong place: $accept (kept $kept)"
for _ in $(seq 1500); do [ "$(grep -c '^파일 저장 완료' "$work/host.out")" -ge 2 ] && break; sleep 0.2; done
[ "$(grep -c '^파일 저장 완료' "$work/host.out")" -ge 2 ] || fail "the resumed file was not stored: $(cat "$work/host.err")"
[ "$(digest "$files/resume/to-host.bin")" = "$(digest "$files/send/to-host.bin")" ] || fail "the resumed file differs"
[ -z "$(find "$files/resume" -name '*.part')" ] || fail "the partial file stayed"
echo "resumed at $kept bytes: verified"
echo exit >&3
exec 3>&- {op_in}>&-
