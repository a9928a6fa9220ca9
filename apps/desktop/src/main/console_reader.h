// The console modes' command reader: standard input, line by line, into the session queue.
#pragma once

#include <cstddef>
#include <functional>

#include "call/session_queues.h"

namespace qb::main {

// Reads up to `capacity` bytes into `buffer`: the count read, 0 at end of input, -1 on error.
using ReadBytes = std::function<long(char* buffer, std::size_t capacity)>;

// The console reader's body over any byte source: every line (line feed, or carriage return and
// line feed, removed) becomes a Command, sent waiting while the queue is full. End of input, a
// read error or a line that is not UTF-8 ends it with a last "exit"; a closed queue ends it at
// once, without "exit".
void read_console_lines(const ReadBytes& read, SessionSender session);

// The console reader thread's body: read_console_lines over the process's standard input, holding
// the standard-input lock throughout.
void read_console_commands(SessionSender session);

// Starts read_console_commands on a new thread that is never joined.
void spawn_console_reader(SessionSender session);

}  // namespace qb::main
