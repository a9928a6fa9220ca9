#!/usr/bin/env bash
# Installs what the build needs (scripts/setup.sh), builds both trees and runs every test.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
deps=$(bash scripts/setup.sh)
jobs=$(nproc)
echo "== configure"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_DEPS_DIR="$deps" >/dev/null
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_DEPS_DIR="$deps" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" -DQB_NATIVE_BUILD_DIR="$top/build/native" >/dev/null
echo "== build native"
cmake --build build/native -j "$jobs"
echo "== build win"
cmake --build build/win -j "$jobs"
echo "== native tests"
ctest --test-dir build/native -j "$jobs" --output-on-failure --no-tests=error
echo "== Windows tests under Wine"
ctest --test-dir build/win -j "$(( jobs > 8 ? 8 : jobs ))" --output-on-failure --no-tests=error
