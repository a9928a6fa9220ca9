#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/console_link.h"
#include "console/pipe_message.h"
#include "duplex_pipe.h"
#include "pipe_test_support.h"

namespace qb::console {
namespace {

using nlohmann::json;

// The service's side: the first Capture answered with `first`, every later Capture with a
// 2 x 2 picture of generation 5, every Input without pixels; the Requests are noted.
Task<> serve(std::unique_ptr<DuplexEnd> pipe, Reply first, std::vector<Request>& seen) {
  for (;;) {
    Request request;
    try {
      request = co_await read_console_request(*pipe);
    } catch (const Error&) {
      co_return;
    }
    seen.push_back(request);
    Reply reply = seen.size() == 1 ? first : Reply{2, 2, 5, request.operation == Operation::capture ? 4u : 0u};
    SecretBytes body = write_reply(reply);
    co_await write_pipe_message(*pipe, std::move(body));
    const std::string pixels(reply.pixels * 4, '\x11');
    co_await write_pipe_bytes(*pipe, span_of(pixels));
  }
}

struct Outcome {
  std::optional<ConsoleLink> link;
  std::string error;
};

Task<> open_link(std::unique_ptr<DuplexEnd> pipe, Outcome& out) {
  try {
    const Executor executor = co_await asio::this_coro::executor;
    ConsoleLink link = co_await start_console_link(executor, std::move(pipe));
    out.link.emplace(std::move(link));
  } catch (const Error& e) {
    out.error = e.message();
  }
}

TEST(ConsoleLinkTest, AFirstReplyWithoutPixelsRefusesTheLink) {
  asio::io_context io;
  auto [session_end, service_end] = duplex_pipe();
  std::vector<Request> seen;
  Outcome out;
  asio::co_spawn(io, serve(std::move(service_end), Reply{1920, 1080, 1, 0}, seen), asio::detached);
  asio::co_spawn(io, open_link(std::move(session_end), out), asio::detached);
  io.run();
  EXPECT_EQ(out.error, kConsoleNotReady);
  EXPECT_FALSE(out.link);
  // The pipe was released: the service's next read found the end.
  EXPECT_EQ(seen, std::vector<Request>{Request::capture()});
}

Task<> release_and_drop(ConsoleLink& link) {
  send_console_release(link);
  // The client sends the entry on its next turn; waiting for a picture gives it that turn.
  co_await link.frames.changed();
  link.inputs.reset();
  co_await link.client.join();
}

TEST(ConsoleLinkTest, TheLinkHoldsTheFirstPictureReleasesButtonsAndEndsWithItsLastSender) {
  asio::io_context io;
  auto [session_end, service_end] = duplex_pipe();
  std::vector<Request> seen;
  Outcome out;
  asio::co_spawn(io, serve(std::move(service_end), Reply{4, 2, 3, 8}, seen), asio::detached);
  asio::co_spawn(io, open_link(std::move(session_end), out), asio::detached);
  io.run_one();
  while (!out.link && out.error.empty()) io.run_one();
  ASSERT_TRUE(out.link) << out.error;
  ConsoleLink& link = *out.link;
  const ConsoleFrame first = link.frames.get();
  EXPECT_TRUE(first.live);
  EXPECT_EQ(first.width, 4u);
  EXPECT_EQ(first.height, 2u);
  EXPECT_EQ(first.generation, 3u);
  ASSERT_TRUE(first.pixels);
  EXPECT_EQ(*first.pixels, std::vector<std::uint32_t>(8, 0x11111111));
  const std::vector<screen::Monitor> monitors = console_monitors(link);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].id, "CONSOLE-3");

  asio::co_spawn(io, release_and_drop(link), asio::detached);
  io.run();
  // The release carries the generation of the picture at hand.
  const Request release = Request::input(3, json{{"type", "up"}});
  EXPECT_NE(std::find(seen.begin(), seen.end(), release), seen.end());
  const ConsoleFrame cleared = link.frames.get();
  EXPECT_FALSE(cleared.live);
  EXPECT_FALSE(cleared.pixels);
  // Once the client has ended, a release fails as closed.
  EXPECT_EQ(failure([&] { send_console_release(link); }), kConsoleLinkClosed);
}

}  // namespace
}  // namespace qb::console
