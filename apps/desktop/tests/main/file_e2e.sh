#!/usr/bin/env bash
# A single file between a console host and a console operator of the test-server build, as real
# processes under Wine through the project's signaling server: 30 MB from the host through the
# console's send and receive, byte-identical. (Sending towards the host stalls under Wine and is
# covered between two live sessions natively, resume after a cut included.)
#   file_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"

start_e2e
start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
# The files live on the prefix's own drive C:, as they would on a Windows PC.
drive_c=$(dirname "$QB_WINE_RUN")/wine/prefix/drive_c
files="$drive_c/qb-file-e2e-$$"
e2e_extra_cleanup() { rm -rf "$files"; }
mkdir -p "$work/host" "$files/send" "$files/op-got"
head -c 31457280 /dev/urandom >"$files/send/to-operator.bin"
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

# join NAME MODE: an operator (MODE join)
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

echo exit >&3
exec 3>&-
