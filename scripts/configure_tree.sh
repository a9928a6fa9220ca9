#!/usr/bin/env bash
# Configures one build tree the way the test command builds it.
# Usage: scripts/configure_tree.sh native|win|fuzz <dependency cache from scripts/setup.sh>
#   native  build/native: portable core, native tests and the signaling server, ASan + UBSan
#   win     build/win: the Windows executables and tests (mingw-w64), run under Wine
#   fuzz    build/fuzz: the libFuzzer targets of apps/desktop/fuzz (clang, ASan + UBSan)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
tree=$1
deps=$2
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_DEPS_DIR="$deps")
case $tree in
  native) cmake -S . -B build/native "${common[@]}" ;;
  win) cmake -S . -B build/win "${common[@]}" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" \
         -DQB_NATIVE_BUILD_DIR="$top/build/native" ;;
  fuzz) cmake -S . -B build/fuzz "${common[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQB_FUZZ=ON ;;
  *) echo "configure_tree.sh: no tree named '$tree' (native, win, fuzz)" >&2; exit 2 ;;
esac >/dev/null
