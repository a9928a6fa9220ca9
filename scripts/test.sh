#!/usr/bin/env bash
# Installs what the build needs (scripts/setup.sh), builds the native, Windows and fuzz trees and
# runs every test: the native tests under ASan and UBSan, the Windows tests under Wine, and each
# fuzz target for a bounded time. The trees build and test side by side where nothing waits for
# another; each step writes build/logs/<step>.log, shown when the step fails.
# Benchmarks are not part of it: bench/run.sh.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
deps=$(bash scripts/setup.sh)
# QB_JOBS: how many cores it may use (all of them by default).
jobs=${QB_JOBS:-$(nproc)}
logs="$top/build/logs"
mkdir -p "$logs"
started=$SECONDS

# step <name> <command...>: runs the command with its output in build/logs/<name>.log.
step() {
  local name=$1 begin=$SECONDS
  shift
  if "$@" >"$logs/$name.log" 2>&1; then
    echo "== $name: done in $((SECONDS - begin)) s (at $((SECONDS - started)) s)"
  else
    echo "== $name: FAILED after $((SECONDS - begin)) s; the end of build/logs/$name.log:"
    tail -n 40 "$logs/$name.log" | cut -c1-300
    return 1
  fi
}

# wait_all <pid...>: waits for every one, fails when any failed.
wait_all() {
  local failed=0 pid
  for pid in "$@"; do wait "$pid" || failed=1; done
  return $failed
}

echo "== configure"
pids=()
for tree in native win fuzz; do
  step "configure-$tree" bash scripts/configure_tree.sh "$tree" "$deps" &
  pids+=($!)
done
wait_all "${pids[@]}"

# The native tree is the longest build and every Windows end-to-end script runs its signaling
# server, so it builds on every core; the Windows and fuzz trees take what it leaves idle (ninja's
# load limit) and the whole machine once it is done. Each tree's tests start as soon as what they
# need is built; a failed build skips the tests that need it, and the others still run.
step build-native cmake --build build/native -j "$jobs" &
native_build=$!
step build-win cmake --build build/win -j "$jobs" -- -l "$jobs" &
win_build=$!
step build-fuzz cmake --build build/fuzz --target qb_fuzz -j "$jobs" -- -l "$jobs" &
fuzz_build=$!
failed=0
tests=()
native_built=0
if wait $native_build; then
  native_built=1
  step native-tests ctest --test-dir build/native -j "$jobs" --output-on-failure --no-tests=error &
  tests+=($!)
else
  failed=1
fi
if wait $win_build && [ $native_built = 1 ]; then
  step windows-tests ctest --test-dir build/win -j "$(( jobs > 4 ? 4 : jobs ))" --output-on-failure --no-tests=error &
  tests+=($!)
else
  failed=1
fi
if wait $fuzz_build; then
  step fuzz ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure --no-tests=error &
  tests+=($!)
else
  failed=1
fi
wait_all "${tests[@]}" || failed=1
if [ $failed = 1 ]; then
  echo "== FAILED after $((SECONDS - started)) s"
  exit 1
fi
echo "== all tests passed in $((SECONDS - started)) s"
