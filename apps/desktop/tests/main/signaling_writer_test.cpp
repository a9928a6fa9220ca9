/*
 * Runs pump_signaling_writes against an in-memory writing half and checks what leaves, in what
 * order, and how the pump ends. Each test fills the queue first and then awaits the pump inside a
 * Runtime, so the half is inspected only after the pump has returned. Where the sender is reset,
 * the pump ends because the queue runs dry. Where the sender stays alive, a failed or stalled send
 * has to end it, and a later add must then report Closed.
 */
#include "main/signaling_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qb::main {
namespace {

using namespace std::chrono_literals;

// A writing half that records what it sends; it can fail, or stall until aborted.
class FakeHalf : public SignalingWriteHalf {
 public:
  void send_text(const std::string& text) override {
    std::unique_lock lock(mutex_);
    if (aborted_) throw std::runtime_error("aborted");
    // The limit counts recorded texts. With a limit of 1 the first send sees size 0 and is kept;
    // the second sees size 1 and throws. The default of -1 switches this off.
    if (fail_after_ >= 0 && static_cast<int>(sent_.size()) >= fail_after_) throw std::runtime_error("broken");
    if (stall_) {
      stalled_ = true;
      changed_.notify_all();
      // Waiting releases mutex_, which lets abort() take it from another thread and wake this
      // send.
      changed_.wait(lock, [&] { return aborted_; });
      throw std::runtime_error("aborted");
    }
    sent_.push_back(text);
  }
  void abort() override {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  bool aborted() {
    std::lock_guard lock(mutex_);
    return aborted_;
  }
  void stall() {
    std::lock_guard lock(mutex_);
    stall_ = true;
  }
  // Writes without the lock, so call it before the pump starts.
  void fail_after(int n) { fail_after_ = n; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> sent_;
  bool closed_ = false, aborted_ = false, stall_ = false, stalled_ = false;
  int fail_after_ = -1;
};

void run(Task<> body) {
  Runtime rt(2);
  rt.block_on(std::move(body));
}

TEST(SignalingWriterTest, SendsInQueueOrderAsCompactSortedJsonAndDrainsAfterTheLastSender) {
  run([]() -> Task<> {
    auto half = std::make_shared<FakeHalf>();
    auto [tx, rx] = new_signaling_queue();
    EXPECT_EQ(tx.try_send(nlohmann::json{{"type", "heartbeat"}, {"n", 1}}), SendStatus::Ok);
    EXPECT_EQ(tx.try_send(nlohmann::json{{"type", "ice"}}), SendStatus::Ok);
    EXPECT_EQ(tx.try_send(nlohmann::json{{"to", "op 1"}, {"description", {{"sdp", "v=0\r\n"}, {"type", "offer"}}},
                                         {"type", "signal"}}),
              SendStatus::Ok);
    tx.reset();  // the last message was queued before the last sender went: it still leaves
    co_await pump_signaling_writes(std::shared_ptr<SignalingWriteHalf>(half), std::move(rx));
    // An nlohmann object keeps its keys sorted, so the heartbeat built as type, n leaves as n,
    // type. The nested description is sorted the same way.
    EXPECT_EQ(half->sent(), (std::vector<std::string>{
                                R"({"n":1,"type":"heartbeat"})",
                                R"({"type":"ice"})",
                                R"({"description":{"sdp":"v=0\r\n","type":"offer"},"to":"op 1","type":"signal"})",
                            }));
    EXPECT_TRUE(half->closed());
  }());
}

TEST(SignalingWriterTest, AFailedSendEndsTheWriterAndLaterAddsFail) {
  run([]() -> Task<> {
    auto half = std::make_shared<FakeHalf>();
    half->fail_after(1);
    auto [tx, rx] = new_signaling_queue();
    tx.try_send(nlohmann::json{{"type", "a"}});
    tx.try_send(nlohmann::json{{"type", "b"}});
    tx.try_send(nlohmann::json{{"type", "c"}});
    co_await pump_signaling_writes(std::shared_ptr<SignalingWriteHalf>(half), std::move(rx));
    // The throw for b leaves the recorded count at 1, so a further send would throw as well and c
    // cannot appear here.
    EXPECT_EQ(half->sent(), std::vector<std::string>{R"({"type":"a"})"});
    EXPECT_TRUE(half->closed());
    EXPECT_EQ(tx.try_send(nlohmann::json{{"type", "d"}}), SendStatus::Closed);
  }());
}

TEST(SignalingWriterTest, AStalledSendIsGivenUpAtTheDeadline) {
  run([]() -> Task<> {
    auto half = std::make_shared<FakeHalf>();
    half->stall();
    auto [tx, rx] = new_signaling_queue();
    tx.try_send(nlohmann::json{{"type", "stuck"}});
    const auto start = Clock::now();
    // The fake send returns only after abort(), so reaching the next line already shows that the
    // pump aborted the half.
    co_await pump_signaling_writes(std::shared_ptr<SignalingWriteHalf>(half), std::move(rx), 200ms);
    // Only the lower bound is checked, because a busy machine may wake the pump late.
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_TRUE(half->aborted());
    EXPECT_TRUE(half->closed());
    EXPECT_EQ(tx.try_send(nlohmann::json{{"type", "later"}}), SendStatus::Closed);
  }());
}

TEST(SignalingWriterTest, TextThatIsNotUtf8IsDroppedAndTheRestStillLeaves) {
  run([]() -> Task<> {
    auto half = std::make_shared<FakeHalf>();
    auto [tx, rx] = new_signaling_queue();
    // The byte 0xff occurs nowhere in valid UTF-8, so this value has no JSON text form. The pump
    // must skip it and go on to the next message instead of ending.
    tx.try_send(nlohmann::json{{"name", std::string("\xff")}});
    tx.try_send(nlohmann::json{{"type", "ok"}});
    tx.reset();
    co_await pump_signaling_writes(std::shared_ptr<SignalingWriteHalf>(half), std::move(rx));
    EXPECT_EQ(half->sent(), std::vector<std::string>{R"({"type":"ok"})"});
  }());
}

}  // namespace
}  // namespace qb::main
