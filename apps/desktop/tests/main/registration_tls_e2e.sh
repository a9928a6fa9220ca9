#!/usr/bin/env bash
# The installed host's registration-only connection over wss:// under Wine, against the project's
# signaling server serving certificates made here with openssl. In a prefix of its own, where a
# test certificate authority is made a trusted root: with its certificate for localhost the run
# registers at /v1/boot-host, an operator who gives the device password over wss:// is admitted
# and waits for the PC, and the server's stop ends the run normally; a
# certificate of an authority the machine does not trust, one of the trusted authority for
# another name and one whose time is over, each end the run with its own error before any
# registration; a peer that lays out its records awkwardly is read right up to its close
# notification.
#   registration_tls_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
start_e2e
harness="$QB_BUILD_DIR/apps/desktop/qb_main_win_tests.exe"
own_wine_prefix

# certificate NAME ISSUER SUBJECT_ALT_NAMES [NOT_BEFORE NOT_AFTER]: NAME.pem (followed by the
# issuer's certificate) and NAME.key, issued by ISSUER (ISSUER.pem, ISSUER.key), valid for two
# days from now or between the two times given (YYYYMMDDHHMMSSZ).
certificate() {
  local name=$1 issuer=$2 names=$3 cn=${3#DNS:}
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$name.key" -subj "/CN=${cn%%,*}" \
    -out "$work/$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:FALSE\n' "$names" \
    >"$work/$name.ext"
  if [ $# -gt 3 ]; then
    # Only openssl's CA command takes the validity as two times.
    mkdir -p "$work/ca-db"
    : >"$work/ca-db/index.txt"
    openssl rand -hex 8 >"$work/ca-db/serial"
    printf '[ca]\ndefault_ca=test\n[test]\ndatabase=%s\nserial=%s\nnew_certs_dir=%s\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n' \
      "$work/ca-db/index.txt" "$work/ca-db/serial" "$work/ca-db" >"$work/ca.cnf"
    openssl ca -batch -notext -config "$work/ca.cnf" -cert "$work/$issuer.pem" -keyfile "$work/$issuer.key" \
      -startdate "$4" -enddate "$5" -extfile "$work/$name.ext" -in "$work/$name.csr" -out "$work/$name.leaf" 2>/dev/null
  else
    openssl x509 -req -in "$work/$name.csr" -CA "$work/$issuer.pem" -CAkey "$work/$issuer.key" -set_serial "0x$(openssl rand -hex 8)" \
      -days 2 -sha256 -extfile "$work/$name.ext" -out "$work/$name.leaf" 2>/dev/null
  fi
  cat "$work/$name.leaf" "$work/$issuer.pem" >"$work/$name.pem"
}
authority() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.pem" -days 2 -sha256 \
    -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
authority trusted-ca "Quillbeam 시험 인증 기관"
authority stranger-ca "Quillbeam 모르는 인증 기관"
certificate good trusted-ca "DNS:localhost,IP:127.0.0.1"
certificate stranger stranger-ca "DNS:localhost,IP:127.0.0.1"
certificate other-name trusted-ca "DNS:signal.example.kr"
certificate expired trusted-ca "DNS:localhost" 20250101000000Z 20250201000000Z
openssl x509 -in "$work/trusted-ca.pem" -outform der -out "$work/trusted-ca.der"
QB_TRUSTED_CA=$(to_windows_path "$work/trusted-ca.der") run "$harness" --gtest_color=no \
  --gtest_filter='RegistrationSocketScriptedTest.TrustTheCertificateAuthority' >"$work/trust.out" 2>&1 ||
  { cat "$work/trust.out"; fail "the test authority could not be made trusted"; }
echo "ok: the test certificate authority is a trusted root of the prefix"

# The enrolled PC: a device credential and its PC ID as the server derives it.
credential=$(openssl rand -hex 32)
pc_id="D-$(printf '%s' "$credential" | sha256sum | cut -c1-24)"
device_password="부팅 등록 비밀번호 TLS"
# serve NAME: a TLS server with NAME.pem; sets NAME_port and NAME_log.
serve() {
  mkdir -p "$work/$1"
  SIGNAL_SCHEME=wss SIGNAL_HOST=localhost start_signal_server "$work/$1" \
    "\"tls\": {\"cert\": \"$work/$1.pem\", \"key\": \"$work/$1.key\"}, \"enrollments\": [{\"pc_id\": \"$pc_id\"}],"
  pids+=("$server_pid")
  printf -v "${1//-/_}_port" '%s' "${QBM_SERVER##*:}"
  printf -v "${1//-/_}_log" '%s' "$SIGNAL_LOG"
}
serve stranger
serve other-name
serve expired
serve good

# register SERVER EXPECTED_END NAME: the registration-only run in the background ($register_pid,
# its output $work/NAME.out).
register() {
  QB_REGISTRATION_SERVER=$1 QB_EXPECTED_END=$2 QB_REGISTRATION_CREDENTIAL=$credential QB_DEVICE_PASSWORD=$device_password \
    run "$harness" --gtest_color=no --gtest_filter='RegistrationSocketScriptedTest.RegisterWithTheServer' \
    >"$work/$3.out" 2>&1 &
  register_pid=$!
  pids+=("$register_pid")
}

# The refusals: each run ends by itself with the certificate's error, and the server saw no
# registration.
refusals=(
  "stranger|wss://127.0.0.1:$stranger_port|서버 인증서를 신뢰할 수 없습니다.|$stranger_log"
  "other-name|wss://127.0.0.1:$other_name_port|서버 인증서가 이 서버 주소의 것이 아닙니다.|$other_name_log"
  "other-name-by-dns|wss://localhost:$other_name_port|서버 인증서가 이 서버 주소의 것이 아닙니다.|$other_name_log"
  "expired|wss://localhost:$expired_port|서버 인증서의 유효 기간이 지났습니다.|$expired_log"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r name server expected log <<<"$refusal"
  register "$server" "$expected" "$name"
  # Until the run ends, or the registration it must not make.
  while kill -0 "$register_pid" 2>/dev/null && ! grep -q "connect role=boot-registration" "$log"; do sleep 0.1; done
  ! grep -q "connect role=boot-registration" "$log" || fail "$name: the server registered the PC"
  wait "$register_pid" || { cat "$work/$name.out"; fail "$name: the run did not end with \"$expected\""; }
  echo "ok: $name refused: $(grep -m1 '^REGISTRATION_ENDED' "$work/$name.out" | tr -d '\r')"
done

# The trusted certificate: the PC registers over TLS. By name: Wine's check of the server's name
# matches only the certificate's DNS names, never its IP addresses, so wss://127.0.0.1 cannot be
# shown here with a certificate that names the address as Windows expects.
register "wss://localhost:$good_port" "" registered
wait_for_line "$good_log" "connect role=boot-registration .*pc=$pc_id" 60 >/dev/null ||
  { cat "$work/registered.out"; fail "no registration over wss://localhost"; }
echo "ok: registered over wss://localhost:$good_port as $pc_id"

# An operator over wss:// (WinHTTP, the same trusted root) proves the device password and waits
# for the PC: the challenge and the proof crossed the TLS connection.
operator_login "$work/op" "$DEMO_EMAIL" "$DEMO_PASSWORD" >/dev/null
mkfifo "$work/join.in"
QBM_PROFILE_DIR=$(to_windows_path "$work/op") run "$exe_test" password-diagnose-join "$pc_id" \
  <"$work/join.in" >"$work/join.out" 2>"$work/join.err" &
pids+=($!)
exec {join_in}>"$work/join.in"
echo "$device_password" >&$join_in
wait_for_line "$work/join.out" "^HOST_WAITING $pc_id" 120 >/dev/null ||
  { cat "$work/join.err" "$work/registered.out"; fail "the operator was not admitted over TLS"; }
echo exit >&$join_in
exec {join_in}>&-
echo "ok: the operator proved the password over TLS and waits for the PC"

# Records as they may come: several in one read, one larger than a read, and TLS's close
# notification without a Close frame, then the end of the connection: the end of the stream.
python3 "$QB_SOURCE_DIR/apps/desktop/tests/main/tls_record_peer.py" "$work/good.pem" "$work/good.key" \
  >"$work/peer.out" 2>"$work/peer.err" &
peer_pid=$!
pids+=("$peer_pid")
peer_port=$(wait_for_line "$work/peer.out" '^PORT ' 20 | awk '{print $2}')
register "wss://localhost:$peer_port" "연결이 끊겼습니다." records
wait "$register_pid" || { cat "$work/records.out" "$work/peer.err"; fail "records: the run did not end at the close notification"; }
wait "$peer_pid" || { cat "$work/peer.out" "$work/peer.err"; fail "records: the peer did not see the challenge and the close"; }
echo "ok: records in one read and across reads, then the close notification: $(grep -m1 '^CHALLENGE' "$work/peer.out")"

# The server's stop (a Close frame, then TLS's close) ends the run normally.
kill "$server_pid"
wait "$register_pid" || { cat "$work/registered.out"; fail "the server's stop did not end the run normally"; }
echo "ok: the server's stop ended the run normally"
echo "registration over TLS e2e: all checks passed"
