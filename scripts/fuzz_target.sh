#!/usr/bin/env bash
# Builds one libFuzzer target of apps/desktop/fuzz in the fuzz tree (build/fuzz, clang) and runs
# it for longer than the test run does.
# Usage: scripts/fuzz_target.sh <name> [seconds]   e.g. scripts/fuzz_target.sh json_record_fuzz 600
# (default 60 s). Corpus and crash inputs stay in build/fuzz/apps/desktop/fuzz/runs/<name>/.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
name=${1:?usage: scripts/fuzz_target.sh <name> [seconds]}
seconds=${2:-60}
deps=$(bash scripts/setup.sh)
bash scripts/configure_tree.sh fuzz "$deps"
cmake --build build/fuzz --target "$name" -j "$(nproc)"
bash scripts/fuzz_run.sh "build/fuzz/apps/desktop/fuzz/$name" "$seconds"
