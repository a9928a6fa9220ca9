#include "boot/boot_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "virtual_clock.h"

namespace qb::boot {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::seconds;

constexpr std::string_view kBuiltin = "wss://signal.quillbeam.kr";

// The fakes' sealing: "sealed:" before the plaintext. `mark` is the credential's digit, which
// tells registrations apart.
Bytes sealed(std::string_view server, char mark = 'a') {
  std::string ones = "1", twos = "2";
  for (int i = 1; i < 16; ++i) ones += ",1";
  for (int i = 1; i < 32; ++i) twos += ",2";
  const std::string plain = R"({"server":")" + std::string(server) + R"(","credential":")" + std::string(64, mark) +
                            R"(","verifier":{"salt":[)" + ones + R"(],"key":[)" + twos + R"(]},"desktop":true})";
  Bytes out{'s', 'e', 'a', 'l', 'e', 'd', ':'};
  out.insert(out.end(), plain.begin(), plain.end());
  return out;
}

SecretBytes fake_unseal(std::span<const std::uint8_t> data) {
  if (data.size() < 7 || std::string(data.begin(), data.begin() + 7) != "sealed:") {
    throw Error("Windows 사용자 보호 저장소를 열 수 없습니다.");
  }
  return SecretBytes(data.data() + 7, data.size() - 7);
}

enum class Mode {
  ends_at_once,  // the server closes at once
  ends_on_stop,  // runs until asked to stop
  ignores_stop,  // never ends by itself
};

struct Harness {
  asio::io_context io;
  test::VirtualClock clock{io};
  // The registry as the loop reads it, by read number (1, 2, ...).
  std::function<std::optional<Bytes>(int read)> registry;
  int reads = 0;
  Mode mode = Mode::ends_at_once;
  std::vector<char> registered;  // the credential mark of each registration started
  int ended = 0;
  // Raises the service stop when the registration with this number (1, 2, ...) starts.
  int stop_at_registration = 0;
  StopSender stop_tx;
  StopReceiver stop_rx;
  StopSender never_tx;
  StopReceiver never_rx;
  Harness() {
    std::tie(stop_tx, stop_rx) = make_stop_signal();
    std::tie(never_tx, never_rx) = make_stop_signal();
  }

  static Task<> registration(Harness* h, const Enrollment& e, StopReceiver stop) {
    h->registered.push_back(e.credential.view()[0]);
    if (static_cast<int>(h->registered.size()) == h->stop_at_registration) h->stop_tx.send(true);
    if (h->mode == Mode::ends_on_stop) co_await stop.wait_for_change();
    if (h->mode == Mode::ignores_stop) {
      StopReceiver never = h->never_rx;
      co_await never.wait_for_change();
    }
    ++h->ended;
  }

  BootHostDevices devices() {
    BootHostDevices d;
    d.read_enrollment = [this] { return registry(++reads); };
    d.unseal = fake_unseal;
    d.run_registration = [this](const Enrollment& e, StopReceiver stop) { return registration(this, e, std::move(stop)); };
    d.sleep = [this](Clock::duration duration) { return clock.sleep_for(duration); };
    d.builtin_server = std::string(kBuiltin);
    return d;
  }
  // Runs the loop to its return; the virtual time at which it returned.
  Clock::duration run() {
    bool done = false;
    std::exception_ptr failure;
    test::start(io, run_boot_host(stop_rx, devices()), done, failure);
    EXPECT_TRUE(clock.run_until([&] { return done; })) << "the loop waits for nothing that can come";
    EXPECT_FALSE(failure);
    return clock.elapsed();
  }
  void stop_at(Clock::duration at) {
    clock.at(at, [this] { stop_tx.send(true); });
  }
};

std::vector<seconds> secs(std::initializer_list<int> values) {
  std::vector<seconds> out;
  for (int v : values) out.emplace_back(v);
  return out;
}

TEST(BootHostTest, RegistrationsThatEndAtOnceAreRetriedWithTheDoublingBackOffCappedAt60) {
  Harness h;
  h.registry = [](int) { return std::optional<Bytes>(sealed(kBuiltin)); };
  h.stop_at_registration = 11;
  h.run();
  EXPECT_EQ(h.clock.elapsed_sleeps, secs({1, 2, 4, 8, 16, 32, 60, 60, 60, 60}));
  EXPECT_EQ(h.registered.size(), 11u);
}

TEST(BootHostTest, IdenticalBytesKeepTheRegistrationAndDifferentBytesRestartItAfterTheGraceAndDelay) {
  Harness h;
  h.mode = Mode::ends_on_stop;
  // Reads 1 to 4 give the same value; the fifth finds it rewritten.
  h.registry = [](int read) { return std::optional<Bytes>(sealed(kBuiltin, read < 5 ? 'a' : 'b')); };
  h.stop_at_registration = 2;
  const Clock::duration returned = h.run();
  // Three re-reads found the same bytes; the fourth the new ones: the registration ended on its
  // stop at once, the 3-second delay passed, and the new value was registered at 7 s.
  EXPECT_EQ(h.clock.elapsed_sleeps, secs({1, 1, 1, 1, 3}));
  EXPECT_EQ(h.registered, (std::vector<char>{'a', 'b'}));
  EXPECT_EQ(returned, 7s);
}

TEST(BootHostTest, NothingHappensWhileTheBytesStayTheSame) {
  Harness h;
  h.mode = Mode::ends_on_stop;
  h.registry = [](int) { return std::optional<Bytes>(sealed(kBuiltin)); };
  h.stop_at(30s + 500ms);
  EXPECT_EQ(h.run(), 30s + 500ms);
  EXPECT_EQ(h.registered.size(), 1u);
  EXPECT_EQ(h.ended, 1);
  EXPECT_EQ(h.reads, 31);
}

TEST(BootHostTest, UnusableEnrollmentsAreReadAgainEvery3SecondsAndNeverRegistered) {
  const struct {
    const char* what;
    Bytes value;
  } cases[] = {
      {"a custom server", sealed("wss://custom.example.kr")},
      {"the built-in server with a port", sealed("wss://signal.quillbeam.kr:8443")},
      {"not sealed here", Bytes{'x', 'y'}},
      {"not a record", Bytes{'s', 'e', 'a', 'l', 'e', 'd', ':', '{', '}'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.registry = [&c](int) { return std::optional<Bytes>(c.value); };
    h.stop_at(10s);
    EXPECT_EQ(h.run(), 10s);
    EXPECT_EQ(h.clock.elapsed_sleeps, secs({3, 3, 3}));
    EXPECT_TRUE(h.registered.empty());
  }
}

TEST(BootHostTest, AReadErrorResetsTheBackOffAndAnUnusableValueDoesNot) {
  const struct {
    const char* what;
    std::function<std::optional<Bytes>()> third_read;
    std::vector<seconds> delays;
  } cases[] = {
      {"read error", []() -> std::optional<Bytes> { throw Error("registry"); }, secs({1, 2, 3, 1})},
      {"unusable value", [] { return std::optional<Bytes>(Bytes{'x'}); }, secs({1, 2, 3, 4})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.registry = [&c](int read) { return read == 3 ? c.third_read() : std::optional<Bytes>(sealed(kBuiltin)); };
    h.stop_at_registration = 4;
    h.run();
    EXPECT_EQ(h.clock.elapsed_sleeps, c.delays);
  }
}

TEST(BootHostTest, AStopEndsEveryWaitAtOnceAndARunningRegistrationWithinItsGrace) {
  const struct {
    const char* wait;
    Mode mode;
    std::function<std::optional<Bytes>(int)> registry;
    Clock::duration stop;
    Clock::duration returned;
  } cases[] = {
      {"idle without a value", Mode::ends_at_once, [](int) { return std::optional<Bytes>(); }, 5s, 5s},
      {"the back-off delay", Mode::ends_at_once, [](int) { return std::optional<Bytes>(sealed(kBuiltin)); }, 500ms,
       500ms},
      {"the retry delay", Mode::ends_at_once,
       [](int) -> std::optional<Bytes> { throw Error("registry"); }, 1500ms, 1500ms},
      {"a registration's re-read wait", Mode::ends_on_stop,
       [](int) { return std::optional<Bytes>(sealed(kBuiltin)); }, 2500ms, 2500ms},
      // A registration that does not end when asked is dropped after 3 s.
      {"a registration that ignores its stop", Mode::ignores_stop,
       [](int) { return std::optional<Bytes>(sealed(kBuiltin)); }, 2500ms, 5500ms},
      // The value vanished at 1 s; the stop arrives during the grace, which still runs out.
      {"the grace", Mode::ignores_stop,
       [](int read) { return read == 1 ? std::optional<Bytes>(sealed(kBuiltin)) : std::nullopt; }, 2s, 4s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    Harness h;
    h.mode = c.mode;
    h.registry = c.registry;
    h.stop_at(c.stop);
    EXPECT_EQ(h.run(), c.returned);
  }
}

TEST(BootHostTest, AVanishedValueOrDesktopStartedStopsTheRegistrationAndTheLoopTurnsIdle) {
  Harness h;
  h.mode = Mode::ends_on_stop;
  // Gone at the third read: the registration is asked to stop, 3 s later the loop finds the
  // value absent and waits only for the service stop.
  h.registry = [](int read) { return read < 3 ? std::optional<Bytes>(sealed(kBuiltin)) : std::nullopt; };
  h.stop_at(100s);
  EXPECT_EQ(h.run(), 100s);
  EXPECT_EQ(h.clock.elapsed_sleeps, secs({1, 1, 3}));
  EXPECT_EQ(h.ended, 1);
  EXPECT_EQ(h.reads, 4);
}

TEST(BootHostTest, AnAbandonedRegistrationIsReplacedAfterTheGraceAndTheDelay) {
  Harness h;
  h.mode = Mode::ignores_stop;
  h.registry = [](int read) { return std::optional<Bytes>(sealed(kBuiltin, read < 2 ? 'a' : 'b')); };
  h.stop_at_registration = 2;
  // Rewritten at 1 s; the grace lapses at 4 s, the delay at 7 s, and the new value registers.
  EXPECT_EQ(h.run(), 10s);
  EXPECT_EQ(h.registered, (std::vector<char>{'a', 'b'}));
  EXPECT_EQ(h.ended, 0);
}

}  // namespace
}  // namespace qb::boot
