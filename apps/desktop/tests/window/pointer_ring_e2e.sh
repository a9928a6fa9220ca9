#!/usr/bin/env bash
# The pointer ring on the customer's window, at 96 and at 144 DPI: the window hosts against the
# project's signaling server, the harness posts the session's pointer message and finds the ring
# by its class, with its rectangle, style, alpha and region, until it goes by itself.
#   pointer_ring_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>
set -euo pipefail
exe_test=$2
. "$QB_SOURCE_DIR/scripts/session-helpers.sh"
. "$QB_SOURCE_DIR/apps/desktop/tests/window/window_driver.sh"
start_window_e2e
e2e_extra_cleanup() { set_dpi 96; }
for dpi in 96 144; do
  set_dpi "$dpi"
  mkdir -p "$work/ring-$dpi"
  QB_EXPECT_DPI=$dpi run_window PointerRing "$work/ring-$dpi"
  window_passed PointerRing
  echo "ok: at $dpi DPI the ring is shown at the spot, moves to the next one and goes by itself ($(grep -o 'RING-GONE.*' "$work/PointerRing.out" | cut -d' ' -f2-) after it was seen)"
done
