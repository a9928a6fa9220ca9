#!/usr/bin/env bash
# Runs one built libFuzzer target for a bounded time, from its seeds
# (apps/desktop/fuzz/seeds/<name>/, when there are any) and the corpus it has found so far. What
# it finds, and the input of any crash, stays in <folder of the executable>/runs/<name>/.
# Usage: scripts/fuzz_run.sh <executable> <seconds>
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe=$(realpath "$1")
seconds=$2
name=$(basename "$exe")
work="$(dirname "$exe")/runs/$name"
mkdir -p "$work/corpus"
corpora=("$work/corpus")
[ -d "$top/apps/desktop/fuzz/seeds/$name" ] && corpora+=("$top/apps/desktop/fuzz/seeds/$name")
cd "$work"
exec "$exe" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" "${corpora[@]}"
