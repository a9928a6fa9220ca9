#!/usr/bin/env bash
# A folder tree between a console host and a console operator of the test-server build, as real
# processes under Wine through the project's signaling server: nested folders, Korean and emoji
# names, an empty folder, a 5 MB file and a hundred small files go from the host to the
# operator with the console's send and receive, and back from the operator to the host; the
# receiver shows the list and "BATCH RECEIVED n 0", the sender "BATCH SENT n 0", and every file
# arrives byte-identical (SHA-256).
#   batch_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"

start_e2e
start_signal_server "$work"
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
mkdir -p "$work/host" "$work/src" "$work/op-got" "$work/host-got"
win() { to_windows_path "$1"; }

# The tree: what a user would pick as one folder.
tree="$work/src/tree"
mkdir -p "$tree/깊은 폴더/더 깊은 😀" "$tree/빈 폴더 🎉" "$tree/many"
head -c 5242880 /dev/urandom >"$tree/big.bin"
printf '한글 내용\n' >"$tree/깊은 폴더/더 깊은 😀/메모.txt"
head -c 70000 /dev/urandom >"$tree/깊은 폴더/사진 📷.jpg"
: >"$tree/empty-file.txt"
# A hundred small files: each leg has to end within the minute in which a console operator
# waits for its first screen, and the screen's pacing slows the items while frames flow.
for i in $(seq 1 100); do head -c $((i * 37 % 5000)) /dev/urandom >"$tree/many/파일 $i.dat"; done
entries=$(( $(find "$tree" -type f | wc -l) + 1 ))  # the files and the one empty folder
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')

# Relative path and SHA-256 of every file below a folder, and its empty folders.
listing() {
  (cd "$1" && find . -type f -exec sha256sum {} + | sort -k 2 && find . -type d -empty | sort)
}

mkfifo "$work/host.in"
QBM_PROFILE_DIR=$(win "$work/host") "$QB_WINE_RUN" "$exe_test" host \
  <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec 3>"$work/host.in"
code=$(wait_for_line "$work/host.out" '^SESSION ' 60 | awk '{print $2}')

# join NAME: an operator approved by the host, reading its commands from fd 4; sets op_id (its
# id at the host), host_id (the host's id at it) and op_pid. Each leg has an operator of its own,
# as the console operator gives up a session that shows no screen within a minute.
join() {
  local name=$1 before
  before=$(grep -c '^REQUEST ' "$work/host.out" || true)
  mkfifo "$work/$name.in"
  QBM_PROFILE_DIR=$(win "$work/$name") "$QB_WINE_RUN" "$exe_test" join "$code" \
    <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  op_pid=$!
  exec 4>"$work/$name.in"
  for _ in $(seq 300); do
    op_id=$(grep -E '^REQUEST ' "$work/host.out" | tr -d '\r' | sed -n "$((before + 1))p" | awk '{print $2}' || true)
    [ -n "$op_id" ] && break
    sleep 0.2
  done
  [ -n "$op_id" ] || fail "no join request from $name"
  echo "approve $op_id" >&3
  host_id=$(wait_for_line "$work/$name.out" '^READY ' 60 | awk '{print $2}')
  wait_for_line "$work/host.out" "^READY $op_id" 60 >/dev/null
}
cp -r "$work/op" "$work/op2"
join op

# Host to operator. The file channel opens a moment after READY: the command says so until then.
for _ in $(seq 100); do
  echo "send $op_id $(win "$tree")" >&3
  grep -q "^BATCH $host_id " "$work/op.out" 2>/dev/null && break
  sleep 0.3
  grep -q "^BATCH $host_id " "$work/op.out" 2>/dev/null && break
done
wait_for_line "$work/op.out" "^BATCH $host_id $entries $bytes[[:space:]]*$" 120 >/dev/null ||
  fail "the operator was not offered the tree: $(grep '^BATCH' "$work/op.out") $(cat "$work/host.err")"
grep -q '^tree/빈 폴더 🎉/   \[빈 폴더\]' "$work/op.out" || fail "the empty folder is not in the list"
grep -q '^tree/big.bin   (5242880바이트)' "$work/op.out" || fail "the 5 MB file is not in the list"
echo "receive $host_id $(win "$work/op-got")" >&4
wait_for_line "$work/op.out" "^BATCH RECEIVED $entries 0[[:space:]]*$" 600 >/dev/null ||
  fail "the operator did not receive the tree: $(cat "$work/op.err")"
wait_for_line "$work/host.out" "^BATCH SENT $entries 0[[:space:]]*$" 60 >/dev/null || fail "the host did not see the end"
[ "$(listing "$work/op-got/tree")" = "$(listing "$tree")" ] || fail "host to operator: the tree differs"
[ -z "$(find "$work/op-got" -name '.tmp*' -o -name '*.part')" ] || fail "leftovers at the operator"
echo "host to operator: $entries entries, $bytes bytes verified"

echo exit >&4
exec 4>&-
wait "$op_pid" || true

# Operator to host: a second operator sends the tree the first one received.
join op2
for _ in $(seq 100); do
  echo "send $host_id $(win "$work/op-got/tree")" >&4
  grep -q "^BATCH $op_id " "$work/host.out" 2>/dev/null && break
  sleep 0.3
  grep -q "^BATCH $op_id " "$work/host.out" 2>/dev/null && break
done
wait_for_line "$work/host.out" "^BATCH $op_id $entries $bytes[[:space:]]*$" 120 >/dev/null ||
  fail "the host was not offered the tree: $(cat "$work/op2.err")"
echo "receive $op_id $(win "$work/host-got")" >&3
wait_for_line "$work/host.out" "^BATCH RECEIVED $entries 0[[:space:]]*$" 600 >/dev/null ||
  fail "the host did not receive the tree: $(cat "$work/host.err")"
wait_for_line "$work/op2.out" "^BATCH SENT $entries 0[[:space:]]*$" 60 >/dev/null || fail "the operator did not see the end"
[ "$(listing "$work/host-got/tree")" = "$(listing "$tree")" ] || fail "operator to host: the tree differs"
[ -z "$(find "$work/host-got" -name '.tmp*' -o -name '*.part')" ] || fail "leftovers at the host"
echo "operator to host: $entries entries, $bytes bytes verified"

echo exit >&4
echo exit >&3
exec 3>&- 4>&-
wait "$op_pid" || true
