// For the Windows test programs that an end-to-end script drives: lines the script reads, and
// waits that keep this thread's messages handled.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace qb::test {

// One line on standard output, flushed at once for the script that waits for it.
inline void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Waits until `ready` holds, checking whenever this thread has had time to handle its messages;
// gives up after `limit`.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  return ready();
}

}  // namespace qb::test
