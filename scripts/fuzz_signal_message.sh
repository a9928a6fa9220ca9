#!/usr/bin/env bash
# Builds the signaling message readers' libFuzzer target with clang and runs it.
# Usage: scripts/fuzz_signal_message.sh [seconds]   (default 60). Corpus and crashes stay in
# build/fuzz-signal/.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
seconds=${1:-60}
deps=$(bash scripts/setup.sh)
out=build/fuzz-signal
mkdir -p "$out/corpus"
src=apps/desktop/src
# Clang with libstdc++ is not detected as having coroutines by this Asio; the runtime header
# that the liveness rules include needs them.
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DASIO_STANDALONE -DASIO_NO_DEPRECATED -DASIO_DISABLE_STD_ALIGNED_ALLOC -DASIO_HAS_CO_AWAIT=1 \
  -DASIO_HAS_STD_COROUTINE=1 -I "$src" -isystem "$deps/include" \
  apps/desktop/fuzz/signal_message_fuzz.cpp "$src/call/signal_vocabulary.cpp" "$src/call/access_checks.cpp" \
  "$src/main/loop_rules.cpp" "$src/main/liveness.cpp" "$src/base/json_message.cpp" "$src/base/json_record.cpp" \
  "$src/base/json_text_reader.cpp" "$src/base/json_value_reader.cpp" "$src/base/json_writer.cpp" \
  "$src/base/error.cpp" "$src/base/secret.cpp" "$src/base/wide_string.cpp" "$src/base/hex.cpp" \
  "$src/base/crypto_openssl.cpp" -lcrypto -o "$out/signal_message_fuzz"
# Seeds: one message of each shape the server sends, a few with keys of the wrong kind.
n=0
while IFS= read -r seed; do
  n=$((n + 1))
  printf '%s' "$seed" >"$out/corpus/seed-$n"
done <<'SEEDS'
{"type":"joined","id":"p1","role":"host","code":"12345678","stable":true,"inviteMs":600000,"heartbeat":true}
{"type":"joined","id":"op","approvalMs":120000,"heartbeat":1}
{"type":"invite","code":"87654321","inviteMs":2.5}
{"type":"renew-unavailable"}
{"type":"request","id":"op1","name":"김상담\u0007\u0085 상담원","password":false,"approvalMs":-1}
{"type":"proof","id":"op1","proof":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}
{"type":"challenge","id":"h","nonce":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","salt":"0123456789abcdef0123456789abcdef"}
{"type":"ready","id":"h","console":1,"device":"D-0123456789abcdef01234567","name":["x"]}
{"type":"signal","from":"h","description":{"type":"offer","sdp":"v=0\r\n"},"relayRetry":true}
{"type":"ice","servers":[{"urls":["turn:127.0.0.1:3478"],"username":"u","credential":"c"}]}
{"type":"error","code":"ice-unavailable","message":"TURN credentials unavailable"}
{"type":"left","id":7}
{"type":"approval-expired","id":"op2"}
{"type":"control","id":null}
{"type":"interrupted"}
{"type":"host-waiting","device":"D-0123456789ABCDEF01234567","name":"고객","providerUnavailable":true}
{"type":"heartbeat","n":18446744073709551615}
{"type":"console-alive"}
{"type":"hello","n":-3,"x":{"y":[1,2,{"z":null}]}}
["joined"]
SEEDS
cd "$out"
./signal_message_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 corpus
