#!/usr/bin/env bash
# Builds the JSON record reader's libFuzzer target with clang and runs it.
# Usage: scripts/fuzz_json_record.sh [seconds]   (default 60). Corpus and crashes stay in
# build/fuzz-json/.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
seconds=${1:-60}
deps=$(bash scripts/setup.sh)
out=build/fuzz-json
mkdir -p "$out/corpus"
src=apps/desktop/src/base
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I apps/desktop/src -isystem "$deps/include" \
  apps/desktop/fuzz/json_record_fuzz.cpp "$src/json_record.cpp" "$src/json_text_reader.cpp" \
  "$src/json_value_reader.cpp" "$src/json_writer.cpp" "$src/error.cpp" "$src/secret.cpp" \
  "$src/wide_string.cpp" -o "$out/json_record_fuzz"
# A few seeds in the shapes the program stores.
printf '%s' '[{"name":"a","on":true,"count":3,"offset":-4,"bytes":[1,2],"kind":"two"}]' >"$out/corpus/seed-object"
printf '%s' '[["a",false,null,9223372036854775807,[],{"three":null}]]' >"$out/corpus/seed-array"
printf '%s' '{"x":[1.5e-7,"\ud83d\ude00\n",{"y":null}],"z":true}' >"$out/corpus/seed-value"
cd "$out"
./json_record_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 corpus
