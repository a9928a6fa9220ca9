#include "main/console_reader.h"

#include <string>
#include <thread>

#include "base/wide_string.h"

namespace qb::main {

void read_console_lines(const ReadBytes& read, SessionSender session) {
  std::string pending;
  char buffer[4096];
  bool at_end = false;
  for (;;) {
    // One line: bytes up to and including the next line feed, or up to the end of input.
    std::size_t newline;
    while ((newline = pending.find('\n')) == std::string::npos && !at_end) {
      const long got = read(buffer, sizeof buffer);
      if (got < 0) {
        pending.clear();  // a failed read ends the reader; what it half-read is not a line
        at_end = true;
      } else if (got == 0) {
        at_end = true;
      } else {
        pending.append(buffer, static_cast<std::size_t>(got));
      }
    }
    std::string line;
    if (newline != std::string::npos) {
      line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
    } else if (!pending.empty()) {
      line = std::move(pending);
      pending.clear();
    } else {
      break;  // end of input
    }
    if (!is_valid_utf8(line)) break;
    if (!session.send_blocking(call::event::Command{std::move(line)})) return;
  }
  session.send_blocking(call::event::Command{"exit"});
}

void spawn_console_reader(SessionSender session) {
  std::thread(read_console_commands, std::move(session)).detach();
}

}  // namespace qb::main
