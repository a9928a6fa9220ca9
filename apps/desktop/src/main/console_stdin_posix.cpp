// Native builds (tests and tools): standard input through read(2).
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "main/console_reader.h"

namespace qb::main {

void read_console_commands(SessionSender session) {
  static std::mutex stdin_lock;
  std::lock_guard lock(stdin_lock);
  read_console_lines(
      [](char* buffer, std::size_t capacity) -> long {
        for (;;) {
          const ssize_t got = ::read(0, buffer, capacity);
          if (got < 0 && errno == EINTR) continue;
          return static_cast<long>(got);
        }
      },
      std::move(session));
}

}  // namespace qb::main
