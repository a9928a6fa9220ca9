/*
 * Feeds the process's standard input to read_console_lines through ReadFile, with one lock held
 * until that reader ends.
 */
#include <windows.h>

#include <mutex>

#include "main/console_reader.h"

namespace qb::main {
namespace {
std::mutex& stdin_lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void read_console_commands(SessionSender session) {
  std::lock_guard lock(stdin_lock());
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  read_console_lines(
      [input](char* buffer, std::size_t capacity) -> long {
        // A process without standard input may have no handle here; -1 ends the reader, which then
        // sends its last "exit".
        if (input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
        DWORD got = 0;
        if (!ReadFile(input, buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
          // A closed pipe is the end of input, not a failure.
          return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        }
        return static_cast<long>(got);
      },
      std::move(session));
}

}  // namespace qb::main
