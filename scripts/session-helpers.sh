# Helpers for the demo and the end-to-end scripts (sourced). They expect QB_WINE_RUN,
# QB_BUILD_DIR (the Windows tree) and QB_NATIVE_BUILD_DIR (the native tree) to be set.

DEMO_EMAIL=${DEMO_EMAIL:-operator@quillbeam.test}
DEMO_PASSWORD=${DEMO_PASSWORD:-demo-password-$$}

# A TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# The Windows form of a Unix path (Wine maps / to drive Z:).
to_windows_path() {
  local p=$1
  echo "Z:${p//\//\\}"
}

# Waits up to SECONDS for a line matching REGEX in FILE and prints it; fails on timeout.
wait_for_line() {
  local file=$1 regex=$2 seconds=$3 line
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    line=$(grep -m1 -E "$regex" "$file" 2>/dev/null | tr -d "\r" || true)
    if [ -n "$line" ]; then
      echo "$line"
      return 0
    fi
    sleep 0.2
  done
  echo "timed out after ${seconds}s waiting for /$regex/ in $file:" >&2
  sed 's/^/  | /' "$file" >&2 || true
  return 1
}

# Starts quillbeam-signal on a free loopback port with one operator account (DEMO_EMAIL,
# DEMO_PASSWORD) and extra config members given as JSON text in $2 (for example
# '"approval_ms":5000,'). Sets server_pid, QBM_SERVER and SIGNAL_LOG. SIGNAL_SCHEME=wss (with a
# "tls" member in $2) makes its origin a TLS one, SIGNAL_HOST=localhost names it by name.
start_signal_server() {
  local dir=$1 extra=${2:-}
  local signal="$QB_NATIVE_BUILD_DIR/apps/signal-server/quillbeam-signal"
  local port account scheme=${SIGNAL_SCHEME:-ws} host=${SIGNAL_HOST:-127.0.0.1}
  port=${SIGNAL_PORT:-$(free_port)}
  account=$(printf '%s\n' "$DEMO_PASSWORD" | "$signal" hash-password --email "$DEMO_EMAIL" --name "데모 상담원")
  cat >"$dir/signal.json" <<JSON
{ $extra "listen": "127.0.0.1:$port", "public_origin": "$scheme://$host:$port", "accounts": [ $account ] }
JSON
  SIGNAL_LOG="$dir/signal.log"
  "$signal" --config "$dir/signal.json" >"$SIGNAL_LOG" 2>&1 &
  server_pid=$!
  export QBM_SERVER="$scheme://$host:$port"
  local deadline=$((SECONDS + 20))
  until (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$server_pid" 2>/dev/null; then
      echo "the signaling server did not start:" >&2
      cat "$SIGNAL_LOG" >&2
      return 1
    fi
    sleep 0.1
  done
}

# Logs DEMO_EMAIL in and stores the login in the profile directory DIR (Unix path).
operator_login() {
  local dir=$1 email=$2 password=$3
  mkdir -p "$dir"
  printf '%s\n' "$password" | QBM_PROFILE_DIR=$(to_windows_path "$dir") \
    "$QB_WINE_RUN" "$QB_BUILD_DIR/apps/desktop/qb-operator-login.exe" "$QBM_SERVER" "$email"
}

# For the end-to-end scripts: a work folder ($work), the processes they start ($pids, and the
# signaling server), `fail`, and a trap that stops those and removes the folder (kept, and named,
# with KEEP_WORK=1). A script that starts more defines e2e_extra_cleanup.
start_e2e() {
  work=$(mktemp -d)
  pids=()
  trap e2e_cleanup EXIT
}
e2e_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  if declare -F e2e_extra_cleanup >/dev/null; then e2e_extra_cleanup; fi
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
fail() { echo "FAIL: $*" >&2; exit 1; }

# For the end-to-end scripts: a Wine prefix of the script's own under $work/wine (for machine
# settings the shared fixture must not keep), with QB_WINE_RUN and run() pointing at it and
# stopped with the script.
own_wine_prefix() {
  state="$work/wine"
  bash "$QB_SOURCE_DIR/scripts/wine-fixture.sh" setup "$state" >"$work/fixture.log" 2>&1 ||
    { cat "$work/fixture.log"; fail "no Wine prefix"; }
  e2e_extra_cleanup() { bash "$QB_SOURCE_DIR/scripts/wine-fixture.sh" cleanup "$state" || echo "a program crashed" >&2; }
  cat >"$work/wine-run" <<RUN
#!/usr/bin/env bash
export WINEPREFIX="$state/prefix" WINEDEBUG=\${WINEDEBUG:--all} WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY="\$(cat "$state/display")"
exec /usr/lib/wine/wine64 "\$@"
RUN
  chmod +x "$work/wine-run"
  QB_WINE_RUN="$work/wine-run"
  run() { "$QB_WINE_RUN" "$@"; }
}

# For the end-to-end scripts: run_pair NAME [MODE] starts a console host of MODE ("host" by
# default, or "fixture") of $exe_test with the profile $work/NAME-host and a measuring operator
# ("diagnose-join") with the profile $work/op; they meet and the host approves. Their outputs are
# $work/NAME-host.out and $work/NAME-op.out; $host_in and $op_in are their standard inputs and
# $op_pid the operator's process. end_pair NAME ends the host and waits for the operator's end.
# The host runs with HOST_WINE_RUN when that is set (another screen and prefix than the operator's).
run_pair() {
  local name=$1 mode=${2:-host} code id
  mkdir -p "$work/$name-host"
  mkfifo "$work/$name-host.in" "$work/$name-op.in"
  QBM_PROFILE_DIR=$(to_windows_path "$work/$name-host") "${HOST_WINE_RUN:-$QB_WINE_RUN}" "$exe_test" "$mode" \
    <"$work/$name-host.in" >"$work/$name-host.out" 2>"$work/$name-host.err" &
  pids+=($!)
  exec {host_in}>"$work/$name-host.in"
  code=$(wait_for_line "$work/$name-host.out" '^SESSION ' 60 | awk '{print $2}')
  QBM_PROFILE_DIR=$(to_windows_path "$work/op") "$QB_WINE_RUN" "$exe_test" diagnose-join "$code" \
    <"$work/$name-op.in" >"$work/$name-op.out" 2>"$work/$name-op.err" &
  op_pid=$!
  pids+=($op_pid)
  exec {op_in}>"$work/$name-op.in"
  id=$(wait_for_line "$work/$name-host.out" '^REQUEST ' 60 | awk '{print $2}')
  echo "approve $id" >&"$host_in"
  wait_for_line "$work/$name-op.out" '^READY ' 60 >/dev/null
}
end_pair() {
  echo exit >&"$host_in"
  wait_for_line "$work/$1-op.out" '지원 종료' 90 >/dev/null
  exec {host_in}>&- {op_in}>&-
}
