#!/usr/bin/env bash
# Builds the benchmarks in a tree of their own, build/bench (Release, no sanitizers, so that the
# figures are the program's and not the sanitizers'), and runs them one after another.
# Usage: bench/run.sh [benchmark-name-regex]   e.g. bench/run.sh relay, bench/run.sh screen-pipeline
# The regex is matched against the executable's name, whose underscores also count as hyphens (the
# folder's spelling); only the matching benchmarks are built (each target is named as its executable).
# Results: build/bench/results/<benchmark>.json (Google Benchmark's JSON) and the console tables.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
filter=${1:-.}
deps=$(bash scripts/setup.sh)
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_DEPS_DIR="$deps" -DQB_SANITIZE=OFF \
  -DQB_BENCH=ON >/dev/null
selected=()
while read -r exe; do
  name=$(basename "$exe")
  [[ $name =~ $filter || ${name//_/-} =~ $filter ]] && selected+=("$exe")
done <build/bench/bench/benchmarks.txt
if ((${#selected[@]} == 0)); then
  echo "no benchmark matches $filter" >&2
  exit 1
fi
targets=()
for exe in "${selected[@]}"; do targets+=("$(basename "$exe")"); done
cmake --build build/bench --target "${targets[@]}" -j "$(nproc)"
mkdir -p build/bench/results
for exe in "${selected[@]}"; do
  name=$(basename "$exe")
  echo "== $name"
  "$exe" --benchmark_out="build/bench/results/$name.json" --benchmark_out_format=json
done
