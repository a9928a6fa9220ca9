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
# '"approval_ms":5000,'). Sets server_pid, QBM_SERVER and SIGNAL_LOG.
start_signal_server() {
  local dir=$1 extra=${2:-}
  local signal="$QB_NATIVE_BUILD_DIR/apps/signal-server/quillbeam-signal"
  local port account
  port=${SIGNAL_PORT:-$(free_port)}
  account=$(printf '%s\n' "$DEMO_PASSWORD" | "$signal" hash-password --email "$DEMO_EMAIL" --name "데모 상담원")
  cat >"$dir/signal.json" <<JSON
{ $extra "listen": "127.0.0.1:$port", "public_origin": "ws://127.0.0.1:$port", "accounts": [ $account ] }
JSON
  SIGNAL_LOG="$dir/signal.log"
  "$signal" --config "$dir/signal.json" >"$SIGNAL_LOG" 2>&1 &
  server_pid=$!
  export QBM_SERVER="ws://127.0.0.1:$port"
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
