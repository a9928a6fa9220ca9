#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/console_protocol.h"
#include "console/desktop_service.h"
#include "console/pipe_message.h"
#include "console/pipe_names.h"
#include "duplex_pipe.h"
#include "pipe_test_support.h"

namespace qb::console {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint32_t kWorkerPid = 4242;

// What the fake worker answers to one Request; no answer at all leaves the service waiting.
struct Answer {
  Reply reply;
  std::string pixels;
  // The worker ends its stream right after the answer.
  bool close = false;
};

std::string picture(std::uint64_t pixels) {
  std::string out(pixels * 4, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 13 + 1);
  return out;
}

std::optional<Answer> current_screen(const Request& request) {
  if (request.operation == Operation::capture) return Answer{{4, 2, 7, 8}, picture(8)};
  return Answer{{4, 2, 7, 0}, {}};
}

// Everything the service asks of the system, with what it did noted; time passes only where a
// test lets one chosen wait run out at once.
struct Rig {
  asio::io_context io;
  std::uint32_t console_session = 1;
  // The console session after the worker was started.
  std::optional<std::uint32_t> later_session;
  // Whether the next client accepted is a foreign process.
  bool foreign_client = false;
  // Who connects to the worker pipe; none: nobody.
  std::optional<std::uint32_t> connecting_pid = kWorkerPid;
  std::function<std::optional<Answer>(const Request&)> answer = current_screen;
  // The index (in the order asked) of the one wait that runs out at once.
  std::optional<std::size_t> expiring_wait;

  // Service ends of the clients not yet accepted, each with whether it is a foreign process.
  std::deque<std::pair<std::unique_ptr<DuplexEnd>, bool>> waiting_clients;
  std::vector<std::string> worker_names;
  std::vector<std::uint32_t> worker_sessions;
  std::vector<Request> worker_requests;
  std::vector<Clock::duration> waits;
  int verifications = 0;
  int secure_attentions = 0;
  int workers_running = 0;

  std::pair<StopSender, StopReceiver> stop = make_stop_signal();

  // A client end connected to the service's next accepted pipe.
  std::unique_ptr<DuplexEnd> connect(bool foreign = false) {
    auto [client, server] = duplex_pipe();
    waiting_clients.emplace_back(std::move(server), foreign);
    return std::move(client);
  }
};

Task<> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24 * 365));
  co_await timer.async_wait(asio::use_awaitable);
}

class FakeClient final : public ServiceClient {
 public:
  FakeClient(Rig& rig, std::unique_ptr<DuplexEnd> pipe, bool foreign)
      : rig_(rig), pipe_(std::move(pipe)), foreign_(foreign) {}
  Task<std::size_t> read_some(std::span<std::uint8_t> buffer) override { return pipe_->read_some(buffer); }
  Task<std::size_t> write_some(std::span<const std::uint8_t> bytes) override { return pipe_->write_some(bytes); }
  void verify_peer() override {
    ++rig_.verifications;
    if (foreign_) throw Error("화면 서비스 프로세스를 확인할 수 없습니다.");
  }

 private:
  Rig& rig_;
  std::unique_ptr<DuplexEnd> pipe_;
  bool foreign_;
};

// Reads until the other end closes.
Task<> drain(PipeStream& pipe) {
  std::vector<std::uint8_t> buffer(64);
  while (co_await pipe.read_some(buffer) != 0) {
  }
}

// The worker's side of its pipe: reads Requests and answers them as the rig says.
Task<> serve_as_worker(Rig& rig, std::unique_ptr<DuplexEnd> pipe) {
  for (;;) {
    Request request;
    try {
      request = co_await read_console_request(*pipe);
    } catch (const Error&) {
      co_return;  // the service released the worker
    }
    rig.worker_requests.push_back(request);
    const std::optional<Answer> answer = rig.answer(request);
    if (!answer) co_return co_await drain(*pipe);
    SecretBytes body = write_reply(answer->reply);
    co_await write_pipe_message(*pipe, std::move(body));
    co_await write_pipe_bytes(*pipe, span_of(answer->pixels));
    if (answer->close) co_return;
  }
}

class FakeWorker final : public ServiceWorker {
 public:
  FakeWorker(Rig& rig, std::uint32_t session) : rig_(rig), session_(session) {
    auto [service_end, worker_end] = duplex_pipe();
    pipe_ = std::move(service_end);
    asio::co_spawn(rig.io, serve_as_worker(rig, std::move(worker_end)), asio::detached);
    ++rig_.workers_running;
  }
  ~FakeWorker() override { --rig_.workers_running; }
  std::uint32_t session() const override { return session_; }
  std::uint32_t pid() const override { return kWorkerPid; }
  Task<std::uint32_t> wait_for_connection() override {
    if (!rig_.connecting_pid) co_await wait_forever();
    if (rig_.later_session) rig_.console_session = *rig_.later_session;
    co_return *rig_.connecting_pid;
  }
  PipeStream& pipe() override { return *pipe_; }
  void send_secure_attention() override { ++rig_.secure_attentions; }

 private:
  Rig& rig_;
  std::uint32_t session_;
  std::unique_ptr<DuplexEnd> pipe_;
};

class FakeSystem final : public DesktopServiceSystem {
 public:
  explicit FakeSystem(Rig& rig) : rig_(rig) {}
  Task<std::unique_ptr<ServiceClient>> accept_client() override {
    if (rig_.waiting_clients.empty()) co_await wait_forever();
    auto [pipe, foreign] = std::move(rig_.waiting_clients.front());
    rig_.waiting_clients.pop_front();
    co_return std::make_unique<FakeClient>(rig_, std::move(pipe), foreign || rig_.foreign_client);
  }
  std::uint32_t active_console_session() override { return rig_.console_session; }
  std::unique_ptr<ServiceWorker> launch_worker(const std::string& pipe_name, std::uint32_t session) override {
    rig_.worker_names.push_back(pipe_name);
    rig_.worker_sessions.push_back(session);
    return std::make_unique<FakeWorker>(rig_, session);
  }
  Task<> sleep_for(Clock::duration duration) override {
    const std::size_t index = rig_.waits.size();
    rig_.waits.push_back(duration);
    if (duration == kSessionPause || rig_.expiring_wait == index) co_return;
    co_await wait_forever();
  }

 private:
  Rig& rig_;
};

// The client's side: the Requests in turn, each exchanged with the client's own checks, then it
// closes its end (a client without Requests waits for the service to close first); `seen` gets
// the exchanges, `ended` the first failure.
struct ClientLog {
  std::vector<ConsoleExchange> seen;
  std::string ended;
};

Task<> be_client(std::unique_ptr<DuplexEnd> pipe, std::vector<Request> requests, ClientLog& log) {
  if (requests.empty()) co_await drain(*pipe);
  for (const Request& request : requests) {
    try {
      log.seen.push_back(co_await exchange_console_request(*pipe, request));
    } catch (const Error& e) {
      log.ended = e.message();
      co_return;
    }
  }
}

// One session from the client's connection to its end; returns the session's error.
std::string serve_one(Rig& rig, std::vector<Request> requests, ClientLog& log) {
  FakeSystem system(rig);
  std::string error = "(still running)";
  asio::co_spawn(rig.io, be_client(rig.connect(), std::move(requests), log), asio::detached);
  asio::co_spawn(rig.io, serve_desktop_session(system), [&](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
      error = "(returned)";
    } catch (const Error& failure) {
      error = failure.message();
    }
  });
  rig.io.restart();
  rig.io.run();
  return error;
}

std::vector<std::uint32_t> words(const std::string& bytes) {
  std::vector<std::uint32_t> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + i * 4);
    out[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
  }
  return out;
}

TEST(DesktopServiceTest, RelaysEveryRequestToItsWorkerAndStopsTheWorkerWithTheSession) {
  Rig rig;
  ClientLog log;
  const Request click = Request::input(7, json{{"type", "click"}, {"x", 0.5}, {"y", 0.25}});
  const std::string error = serve_one(rig, {Request::capture(), click, Request::capture()}, log);

  // The client closed after its third exchange: the next read of the session found the end.
  EXPECT_EQ(error, kUnexpectedEof);
  ASSERT_EQ(log.seen.size(), 3u) << log.ended;
  EXPECT_EQ(log.seen[0].reply, (Reply{4, 2, 7, 8}));
  EXPECT_EQ(log.seen[0].pixels, words(picture(8)));
  EXPECT_EQ(log.seen[1].reply, (Reply{4, 2, 7, 0}));
  EXPECT_TRUE(log.seen[1].pixels.empty());
  EXPECT_EQ(rig.worker_requests, (std::vector<Request>{Request::capture(), click, Request::capture()}));

  ASSERT_EQ(rig.worker_names.size(), 1u);
  const std::string& name = rig.worker_names[0];
  ASSERT_EQ(name.size(), kWorkerPipePrefix.size() + 32);
  EXPECT_EQ(name.substr(0, kWorkerPipePrefix.size()), kWorkerPipePrefix);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", kWorkerPipePrefix.size()), std::string::npos) << name;
  EXPECT_EQ(rig.worker_sessions, std::vector<std::uint32_t>{1});
  EXPECT_EQ(rig.workers_running, 0);
  // The client is checked once after connecting and again before every relayed Request.
  EXPECT_EQ(rig.verifications, 4);
  // The limits in the order they were set: the first Request, the worker's connection, then per
  // relay its Reply and its pixel copy, and the next Request counted from the end of the relay.
  const std::vector<Clock::duration> limits = {5s, 8s, 3s, 3s, 5s, 3s, 3s, 5s, 3s, 3s, 5s};
  EXPECT_EQ(rig.waits, limits);

  // A second session gets a worker pipe of its own.
  ClientLog again;
  serve_one(rig, {Request::capture()}, again);
  ASSERT_EQ(rig.worker_names.size(), 2u);
  EXPECT_NE(rig.worker_names[1], rig.worker_names[0]);
}

TEST(DesktopServiceTest, SessionsThatEndBeforeAnyWorkerStarts) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> set_up;
    std::vector<Request> requests;
    std::string error;
  };
  const Request input = Request::input(1, json{{"type", "down"}});
  const std::vector<Case> cases = {
      {"not the host service", [](Rig& r) { r.foreign_client = true; }, {Request::capture()},
       "화면 서비스 프로세스를 확인할 수 없습니다."},
      {"first Request is Input", [](Rig&) {}, {input}, "Condition failed: `matches!(first, Request::Capture)`"},
      {"first Request late", [](Rig& r) { r.expiring_wait = 0; }, {}, "deadline has elapsed"},
      {"no user at the console", [](Rig& r) { r.console_session = 0xFFFFFFFF; }, {Request::capture()},
       std::string(kNoConsoleSession)},
      {"session 0", [](Rig& r) { r.console_session = 0; }, {Request::capture()}, std::string(kNoConsoleSession)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.set_up(rig);
    ClientLog log;
    // A client that never speaks: it connects and keeps its end open.
    std::vector<Request> requests = c.requests;
    const std::string error = serve_one(rig, requests, log);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(rig.worker_names.empty());
    EXPECT_TRUE(rig.worker_requests.empty());
    if (!requests.empty()) {
      EXPECT_EQ(log.ended, kUnexpectedEof);
    }
  }
}

TEST(DesktopServiceTest, WorkerFaultsEndTheSessionWithoutRelayingAndStopTheWorker) {
  const std::string refused =
      "Condition failed: `(2..=1920).contains(&reply.width) && (2..=1080).contains(&reply.height) &&\n"
      "reply.generation != 0 && reply.pixels <= 1920 * 1080 &&\n"
      "(reply.pixels == 0 || reply.pixels == reply.width * reply.height)`";
  struct Case {
    const char* name;
    std::function<void(Rig&)> set_up;
    std::string error;
    // Exchanges the client completed before the end.
    std::size_t relayed;
  };
  auto answering = [](Answer answer) {
    return [answer](Rig& r) { r.answer = [answer](const Request&) { return std::optional<Answer>(answer); }; };
  };
  const std::vector<Case> cases = {
      {"more pixels than 1920 x 1080", answering({{1920, 1080, 1, 2073601}, {}}), refused, 0},
      {"width 1921", answering({{1921, 1080, 1, 0}, {}}), refused, 0},
      {"width 1", answering({{1, 1080, 1, 0}, {}}), refused, 0},
      {"height 1081", answering({{1920, 1081, 1, 0}, {}}), refused, 0},
      {"generation 0", answering({{4, 2, 0, 8}, picture(8)}), refused, 0},
      {"pixels not width x height", answering({{4, 2, 1, 7}, picture(7)}), refused, 0},
      {"the worker's Reply late", [](Rig& r) { r.answer = [](const Request&) { return std::nullopt; }; r.expiring_wait = 2; },
       "deadline has elapsed", 0},
      {"short pixel block", answering({{4, 2, 1, 8}, picture(5), true}), "Condition failed: `copied == length` (20 vs 32)",
       0},
      {"pixel copy late", [](Rig& r) {
         r.answer = [](const Request&) { return std::optional<Answer>(Answer{{4, 2, 1, 8}, picture(5)}); };
         r.expiring_wait = 3;
       },
       "deadline has elapsed", 0},
      {"never connects", [](Rig& r) { r.connecting_pid.reset(); r.expiring_wait = 1; }, "deadline has elapsed", 0},
      {"another process connects", [](Rig& r) { r.connecting_pid = 77; }, "Condition failed: `pid == worker.pid` (77 vs 4242)",
       0},
      {"the console session changed", [](Rig& r) { r.later_session = 3; },
       "Condition failed: `unsafe { WTSGetActiveConsoleSessionId() } == worker.session` (3 vs 1)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.set_up(rig);
    ClientLog log;
    EXPECT_EQ(serve_one(rig, {Request::capture()}, log), c.error);
    EXPECT_EQ(log.seen.size(), c.relayed);
    EXPECT_FALSE(log.ended.empty());
    EXPECT_EQ(rig.worker_names.size(), 1u);
    EXPECT_EQ(rig.workers_running, 0);
  }
}

TEST(DesktopServiceTest, SecureAttentionOnlyForTheWorkersCurrentGeneration) {
  struct Case {
    const char* name;
    Request request;
    int sent;
  };
  const std::vector<Case> cases = {
      {"current generation", Request::input(7, json{{"type", "secure-attention"}}), 1},
      {"older generation", Request::input(6, json{{"type", "secure-attention"}}), 0},
      {"another type", Request::input(7, json{{"type", "key"}, {"key", "Delete"}}), 0},
      {"type not a text", Request::input(7, json{{"type", json::array({"secure-attention"})}}), 0},
      {"action not an object", Request::input(7, json("secure-attention")), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ClientLog log;
    serve_one(rig, {Request::capture(), c.request}, log);
    EXPECT_EQ(rig.secure_attentions, c.sent);
    // The worker's Reply is relayed either way.
    ASSERT_EQ(log.seen.size(), 2u) << log.ended;
    EXPECT_EQ(log.seen[1].reply, (Reply{4, 2, 7, 0}));
  }
}

Task<> keep_clients_coming(std::unique_ptr<DuplexEnd> refused, std::unique_ptr<DuplexEnd> served, ClientLog& log) {
  // The refused client sees its pipe close; the next session serves the second one.
  std::vector<std::uint8_t> byte(1);
  const std::size_t got = co_await refused->read_some(byte);
  EXPECT_EQ(got, 0u);
  std::vector<Request> requests = {Request::capture(), Request::input(7, json{{"type", "up"}})};
  co_await be_client(std::move(served), std::move(requests), log);
}

TEST(DesktopServiceTest, TheLoopStartsOverAfterAPauseAndReturnsOnStopDuringARelay) {
  Rig rig;
  // The worker takes the Input and never answers; the service is stopped meanwhile.
  rig.answer = [&rig](const Request& request) -> std::optional<Answer> {
    if (request.operation == Operation::capture) return current_screen(request);
    rig.stop.first.send(true);
    return std::nullopt;
  };
  FakeSystem system(rig);
  ClientLog log;
  auto first = rig.connect(true);
  auto second = rig.connect();
  asio::co_spawn(rig.io, keep_clients_coming(std::move(first), std::move(second), log), asio::detached);
  bool returned = false;
  asio::co_spawn(rig.io, run_desktop_service(rig.stop.second, system), [&](std::exception_ptr e) {
    EXPECT_FALSE(e);
    returned = true;
  });
  rig.io.run();

  EXPECT_TRUE(returned);
  ASSERT_EQ(log.seen.size(), 1u);
  EXPECT_EQ(log.ended, kUnexpectedEof);
  EXPECT_EQ(rig.worker_names.size(), 1u);
  EXPECT_EQ(rig.workers_running, 0);
  // One pause between the refused session and the served one.
  EXPECT_EQ(std::count(rig.waits.begin(), rig.waits.end(), kSessionPause), 1);
}

TEST(DesktopServiceTest, AStopSetBeforeTheLoopLooksEndsItAtOnce) {
  Rig rig;
  rig.stop.first.send(true);
  FakeSystem system(rig);
  rig.connect();
  bool returned = false;
  asio::co_spawn(rig.io, run_desktop_service(rig.stop.second, system), [&](std::exception_ptr) { returned = true; });
  rig.io.run();
  EXPECT_TRUE(returned);
  EXPECT_EQ(rig.verifications, 0);
}

}  // namespace
}  // namespace qb::console
