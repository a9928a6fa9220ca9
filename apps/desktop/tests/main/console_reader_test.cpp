/*
 * Runs the console line reader on in-memory input and checks which commands reach the session
 * queue. Lines go in through a fake read function and come out of the queue's receiver as Command
 * events. Where the queue has room, the reader runs on the test's own thread and the queue is
 * drained afterwards. The full-queue test needs a second thread, because the reader can finish
 * only while someone is receiving.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "main/console_reader.h"

namespace qb::main {
namespace {

// Feeds `input` in chunks of `chunk` bytes, then end of input (or a read error).
ReadBytes chunked(std::string input, std::size_t chunk, bool fail_at_end = false) {
  // Shared through a pointer, so the lambda can advance it without being mutable, and copies of
  // the callable continue from the same place.
  auto offset = std::make_shared<std::size_t>(0);
  return [input = std::move(input), chunk, offset, fail_at_end](char* buffer, std::size_t capacity) -> long {
    if (*offset >= input.size()) return fail_at_end ? -1 : 0;
    const std::size_t n = std::min({chunk, capacity, input.size() - *offset});
    input.copy(buffer, n, *offset);
    *offset += n;
    return static_cast<long>(n);
  };
}

// Does not wait for events, so call it after the reader has returned. std::get throws if anything
// but a Command was queued.
std::vector<std::string> commands_of(SessionReceiver& rx) {
  std::vector<std::string> out;
  while (auto e = rx.try_recv()) out.push_back(std::get<call::event::Command>(*e).line);
  return out;
}

TEST(ConsoleReaderTest, LinesBecomeCommandsAndTheEndOfInputSendsExit) {
  struct Case {
    const char* name;
    std::string input;
    bool fail_at_end;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"crlf and lf", "list\r\nexit\n", false, {"list", "exit", "exit"}},
      {"last line without a line feed", "approve 7\nrenew", false, {"approve 7", "renew", "exit"}},
      {"empty input", "", false, {"exit"}},
      {"empty line is an empty command", "\n\n", false, {"", "", "exit"}},
      {"a carriage return elsewhere stays", "a\rb\n  spaced  \n", false, {"a\rb", "  spaced  ", "exit"}},
      {"lone carriage return at the end stays", "x\r", false, {"x\r", "exit"}},
      {"not UTF-8 ends the reader", "one\nbad\xff\nlater\n", false, {"one", "exit"}},
      {"Korean text passes", "메모 안녕\n", false, {"메모 안녕", "exit"}},
      {"a read error ends the reader", "first\nhalf", true, {"first", "exit"}},
  };
  for (const auto& c : cases) {
    // One-byte chunks split "\r\n" and the Korean characters across reads, 3 moves the cuts
    // elsewhere, and 4096 delivers each input in one read.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      auto [tx, rx] = new_session_queue();
      read_console_lines(chunked(c.input, chunk, c.fail_at_end), std::move(tx));
      EXPECT_EQ(commands_of(rx), c.expected) << c.name << ", chunk " << chunk;
    }
  }
}

TEST(ConsoleReaderTest, WaitsForRoomInAFullQueueAndLosesNoLine) {
  auto [tx, rx] = new_session_queue();
  for (std::size_t i = 0; i < kSessionQueueCapacity; ++i) {
    ASSERT_EQ(tx.try_send(call::event::Command{"fill"}), SendStatus::Ok);
  }
  // A window's command at this moment fails at once.
  EXPECT_EQ(tx.try_send(call::event::Command{"window"}), SendStatus::Full);
  std::thread reader([tx = tx] { read_console_lines(chunked("late\n", 16), tx); });
  std::size_t taken = 0;
  std::vector<std::string> tail;
  while (tail.size() < 2) {
    auto e = rx.recv_blocking();
    ASSERT_TRUE(e.has_value());
    const auto& line = std::get<call::event::Command>(*e).line;
    // The queue keeps its order, so the fillers come out first and "late" only after them; the
    // refused "window" must not appear.
    if (taken++ < kSessionQueueCapacity) {
      EXPECT_EQ(line, "fill");
    } else {
      tail.push_back(line);
    }
  }
  reader.join();
  EXPECT_EQ(tail, (std::vector<std::string>{"late", "exit"}));
}

TEST(ConsoleReaderTest, AClosedQueueEndsTheReaderWithoutExit) {
  auto [tx, rx] = new_session_queue();
  rx.close();
  int reads = 0;
  read_console_lines(
      [&reads](char* buffer, std::size_t) -> long {
        // Every read offers another full line, so a reader that ignored the failed send would
        // never stop.
        ++reads;
        buffer[0] = 'x';
        buffer[1] = '\n';
        return 2;
      },
      std::move(tx));
  EXPECT_EQ(reads, 1) << "the first failed send must end the reader";
}

}  // namespace
}  // namespace qb::main
