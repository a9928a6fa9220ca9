#include <windows.h>

#include "call/transport.h"

namespace qb::call {

void wake_viewer_thread(std::uint32_t thread_id) {
  // The viewer's bounded wait ends on any posted thread message; whether the post worked does
  // not matter, since the wait ends on its own within 16 ms.
  PostThreadMessageW(thread_id, WM_NULL, 0, 0);
}

}  // namespace qb::call
