#include "base/runtime.h"

#include "base/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace qb {
namespace {

using namespace std::chrono_literals;

// Runs `body` on a fresh multi-threaded runtime and waits for it.
void run(Task<> body, unsigned threads = 4) {
  Runtime rt(threads);
  rt.block_on(std::move(body));
}

TEST(QueueTest, TrySendReportsFullThenClosed) {
  auto [tx, rx] = make_queue<int>(2);
  EXPECT_EQ(tx.try_send(1), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(2), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(3), SendStatus::Full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(3), SendStatus::Ok);
  rx.close();
  EXPECT_EQ(tx.try_send(4), SendStatus::Closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(QueueTest, AReservedPlaceIsKeptForItsEntryAndGivenBackUnused) {
  auto [tx, rx] = make_queue<int>(2);
  std::optional<QueueReservation<int>> kept = tx.try_reserve();
  ASSERT_TRUE(kept);
  EXPECT_EQ(tx.try_send(1), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(2), SendStatus::Full) << "the kept place counts as taken";
  EXPECT_FALSE(tx.try_reserve());
  EXPECT_TRUE(kept->send(9));
  EXPECT_FALSE(kept->send(10)) << "one entry per place";
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 9);
  {
    std::optional<QueueReservation<int>> unused = tx.try_reserve();
    ASSERT_TRUE(unused);
    EXPECT_EQ(tx.try_send(3), SendStatus::Ok);
    EXPECT_EQ(tx.try_send(4), SendStatus::Full);
  }
  EXPECT_EQ(tx.try_send(4), SendStatus::Ok) << "a dropped reservation gives its place back";
  EXPECT_EQ(tx.try_send(5), SendStatus::Full);
  // A thread waiting for room is woken by a place given back.
  std::optional<QueueReservation<int>> held;
  EXPECT_EQ(rx.try_recv(), 3);
  held = tx.try_reserve();
  ASSERT_TRUE(held);
  std::thread waiting([&tx] { EXPECT_TRUE(tx.send_blocking(6)); });
  held.reset();
  waiting.join();
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), 6);
  kept = tx.try_reserve();
  ASSERT_TRUE(kept);
  rx.close();
  EXPECT_FALSE(kept->send(7)) << "the receiver is gone";
  EXPECT_FALSE(tx.try_reserve());
}

TEST(QueueTest, ReceiverDrainsAfterTheLastSenderGoesThenSeesTheEnd) {
  run([]() -> Task<> {
    auto [tx, rx] = make_queue<std::string>(4);
    auto copy = tx;
    co_await tx.send("a");
    co_await copy.send("b");
    tx.reset();
    EXPECT_FALSE(rx.senders_gone());  // the copy still counts
    copy.reset();
    EXPECT_EQ(co_await rx.recv(), "a");
    EXPECT_EQ(co_await rx.recv(), "b");
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  }());
}

TEST(QueueTest, WaitingTaskSenderResumesWhenRoomAppearsAndOrderIsKept) {
  run([]() -> Task<> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_queue<int>(1);
    std::atomic<int> sent{0};
    auto producer = spawn_task(ex, [](QueueSender<int> tx, std::atomic<int>& sent) -> Task<> {
      for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(co_await tx.send(i));
        ++sent;
      }
    }(tx, sent));
    tx.reset();
    for (int i = 0; i < 50; ++i) {
      auto v = co_await rx.recv();
      EXPECT_EQ(v, i);
    }
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
    co_await producer.join();
    EXPECT_EQ(sent.load(), 50);
  }());
}

TEST(QueueTest, BlockedThreadSenderWaitsForRoomAndFailsWhenTheReceiverGoes) {
  auto [tx, rx] = make_queue<int>(1);
  ASSERT_TRUE(tx.send_blocking(1));
  std::atomic<int> stage{0};
  std::thread blocked([&, tx = tx]() mutable {
    stage = 1;
    const bool first = tx.send_blocking(2);  // waits until the receiver takes 1
    stage = first ? 2 : -1;
    const bool second = tx.send_blocking(3);  // waits, then fails when the receiver goes
    stage = second ? -2 : 3;
  });
  while (stage.load() < 1) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stage.load(), 1) << "the sender must wait while the queue is full";
  EXPECT_EQ(rx.recv_blocking(), 1);
  while (stage.load() == 1) std::this_thread::yield();
  EXPECT_EQ(stage.load(), 2);
  rx.close();
  blocked.join();
  EXPECT_EQ(stage.load(), 3);
}

TEST(QueueTest, BlockedThreadSenderGivesUpWhenItsFlagIsRaised) {
  auto [tx, rx] = make_queue<int>(1);
  OneShotFlag closing;
  ASSERT_TRUE(tx.send_blocking(1, closing));
  std::atomic<int> stage{0};
  std::thread blocked([&, tx = tx]() mutable {
    stage = 1;
    const bool first = tx.send_blocking(2, closing);  // waits until the receiver takes 1
    stage = first ? 2 : -1;
    const bool second = tx.send_blocking(3, closing);  // waits, then gives up on the flag
    stage = second ? -2 : 3;
  });
  while (stage.load() < 1) std::this_thread::yield();
  EXPECT_EQ(rx.recv_blocking(), 1);
  while (stage.load() == 1) std::this_thread::yield();
  EXPECT_EQ(stage.load(), 2);
  closing.raise();
  blocked.join();
  EXPECT_EQ(stage.load(), 3);
  // Room still wins over a raised flag; a full queue fails at once.
  EXPECT_EQ(rx.recv_blocking(), 2);
  EXPECT_TRUE(tx.send_blocking(4, closing));
  EXPECT_FALSE(tx.send_blocking(5, closing));
  EXPECT_EQ(rx.try_recv(), 4);
}

TEST(OneShotFlagTest, WakersRunOnceAtTheRaiseOrAtOnceAfterIt) {
  OneShotFlag flag;
  int early = 0, forgotten = 0, late = 0;
  flag.on_raise([&] { ++early; });
  const auto token = flag.on_raise([&] { ++forgotten; });
  flag.forget(token);
  EXPECT_FALSE(flag.load());
  flag.raise();
  flag.raise();
  EXPECT_TRUE(flag.load());
  flag.on_raise([&] { ++late; });
  EXPECT_EQ(early, 1);
  EXPECT_EQ(forgotten, 0);
  EXPECT_EQ(late, 1);
}

TEST(QueueTest, WaitingTaskSenderWakesWithFalseWhenTheReceiverCloses) {
  run([]() -> Task<> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_queue<int>(1);
    co_await tx.send(1);
    std::atomic<int> result{-1};
    auto sender = spawn_task(ex, [](QueueSender<int> tx, std::atomic<int>& result) -> Task<> {
      result = (co_await tx.send(2)) ? 1 : 0;
    }(tx, result));
    co_await sleep_for(20ms);
    EXPECT_EQ(result.load(), -1);
    rx.close();
    co_await sender.join();
    EXPECT_EQ(result.load(), 0);
  }());
}

TEST(WatchTest, ChangedSeesNewValuesAndTheEndOfTheSenders) {
  run([]() -> Task<> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_watch<int>(0);
    EXPECT_FALSE(rx.has_changed());
    auto writer = spawn_task(ex, [](WatchSender<int> tx) -> Task<> {
      co_await sleep_for(10ms);
      tx.send(7);
    }(tx));
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.get(), 7);
    EXPECT_FALSE(tx.send_if_changed(7));
    EXPECT_FALSE(rx.has_changed());
    co_await writer.join();
    tx.reset();
    EXPECT_FALSE(co_await rx.changed());
  }());
}

TEST(WatchTest, PlainThreadWaitsWithATimeout) {
  auto [tx, rx] = make_stop_signal();
  EXPECT_EQ(rx.changed_blocking(10ms), std::nullopt);
  std::thread t([tx = tx]() mutable { tx.send(true); });
  t.join();
  EXPECT_EQ(rx.changed_blocking(1000ms), true);
  EXPECT_TRUE(rx.get());
}

TEST(TaskTest, AbortStopsATaskWaitingOnAQueue) {
  run([]() -> Task<> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_queue<int>(4);
    std::atomic<bool> aborted{false};
    auto task = spawn_task(ex, [](QueueReceiver<int> rx, std::atomic<bool>& aborted) -> Task<> {
      try {
        co_await rx.recv();
      } catch (const asio::system_error& e) {
        aborted = e.code() == asio::error::operation_aborted;
        throw;
      }
    }(std::move(rx), aborted));
    co_await sleep_for(10ms);
    EXPECT_FALSE(task.finished());
    task.abort();
    EXPECT_TRUE(co_await task.join_for(2s));
    EXPECT_TRUE(aborted.load());
    // The aborted task released its receiving end: the queue is closed for senders.
    EXPECT_EQ(tx.try_send(1), SendStatus::Closed);
  }());
}

TEST(TaskTest, JoinForTimesOutOnARunningTask) {
  run([]() -> Task<> {
    auto ex = co_await asio::this_coro::executor;
    auto task = spawn_task(ex, sleep_for(10s));
    EXPECT_FALSE(co_await task.join_for(20ms));
    task.abort();
    EXPECT_TRUE(co_await task.join_for(2s));
  }());
}

TEST(TaskTest, WhatEscapesATaskGoesToTheDebugLogAndAnAbortDoesNot) {
  testing::internal::CaptureStderr();
  run([]() -> Task<> {
    auto ex = co_await asio::this_coro::executor;
    auto failing = spawn_task(ex, []() -> Task<> {
      co_await sleep_for(1ms);
      throw Error("기록 파일을 열 수 없습니다.", std::string("disk full"));
    }());
    co_await failing.join();
    auto aborted = spawn_task(ex, sleep_for(1h));
    aborted.abort();
    co_await aborted.join();
  }());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "a task ended with a failure: 기록 파일을 열 수 없습니다.: disk full\n");
}

TEST(SelectTest, FirstSourceWinsAndTheOtherIsAborted) {
  run([]() -> Task<> {
    auto [tx, rx] = make_queue<int>(1);
    auto outcome = co_await (rx.recv() || sleep_for(20ms));
    EXPECT_EQ(outcome.index(), 1u);  // the timer won; the receive was aborted
    EXPECT_EQ(tx.try_send(5), SendStatus::Ok);
    auto second = co_await (rx.recv() || sleep_for(5s));
    EXPECT_EQ(second.index(), 0u);
    if (second.index() == 0) {
      EXPECT_EQ(std::get<0>(second), 5);
    }
  }());
}

// The branches of a race share their cancellation state, which is not safe to touch from two
// threads: on a multi-threaded runtime they must never run at once, in block_on's body as in a task.
TEST(SelectTest, BranchesOfARaceNeverRunAtOnce) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto busy_branch = [](std::atomic<int>& inside, std::atomic<bool>& overlapped) -> Task<> {
    for (int i = 0; i < 2000; ++i) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      for (int spin = 0; spin < 200; ++spin) {
        if (inside.load() != 1) overlapped = true;
      }
      inside.fetch_sub(1);
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  };
  auto race = [busy_branch](std::atomic<int>& inside, std::atomic<bool>& overlapped) -> Task<> {
    co_await (busy_branch(inside, overlapped) && busy_branch(inside, overlapped));
  };
  auto body = [race](std::atomic<int>& inside, std::atomic<bool>& overlapped) -> Task<> {
    co_await race(inside, overlapped);
    co_await spawn_task(co_await asio::this_coro::executor, race(inside, overlapped)).join();
  };
  run(body(inside, overlapped));
  EXPECT_FALSE(overlapped.load());
}

TEST(BlockingJobTest, ResultsAndErrorsComeBackToTheTask) {
  run([]() -> Task<> {
    const auto caller = std::this_thread::get_id();
    auto worker = co_await run_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, caller);
    EXPECT_EQ(co_await run_blocking([] { return 6 * 7; }), 42);
    bool thrown = false;
    try {
      co_await run_blocking([]() -> int { throw std::runtime_error("disk"); });
    } catch (const std::runtime_error& e) {
      thrown = std::string(e.what()) == "disk";
    }
    EXPECT_TRUE(thrown);
  }());
}

TEST(RuntimeTest, WorkerCountIsProcessorsBetweenOneAndFour) {
  const std::pair<unsigned, unsigned> table[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {8, 4}, {16, 4}};
  for (auto [reported, expected] : table) EXPECT_EQ(default_worker_count(reported), expected) << reported;
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

TEST(WaitReadyTest, AbandonedWaitsLoseNothing) {
  run([]() -> Task<> {
    auto [tx, rx] = make_queue<int>(4);
    auto [wtx, wrx] = make_watch<int>(0);
    // A timer wins over both waits; the entry and the change that come afterwards are still there.
    auto first = co_await (rx.wait_ready() || wrx.wait_for_change() || sleep_for(10ms));
    EXPECT_EQ(first.index(), 2u);
    tx.try_send(9);
    wtx.send(1);
    EXPECT_TRUE(wrx.has_changed());
    EXPECT_TRUE(co_await rx.wait_ready());
    EXPECT_EQ(rx.try_recv(), 9);
    co_await wrx.wait_for_change();  // still unseen: returns at once
    wrx.mark_seen();
    EXPECT_FALSE(wrx.has_changed());
    tx.reset();
    EXPECT_FALSE(co_await rx.wait_ready());
  }());
}

TEST(IntervalTest, MissedTicksAreSkippedNotBurst) {
  const auto t0 = Clock::time_point{};
  Interval tick(t0, 180ms);
  EXPECT_TRUE(tick.due(t0));  // the first tick comes at once
  tick.take(t0);
  EXPECT_EQ(tick.next(), t0 + 180ms);
  // Late by more than three periods: one tick now, the next at the following multiple.
  tick.take(t0 + 700ms);
  EXPECT_EQ(tick.next(), t0 + 720ms);
  EXPECT_FALSE(tick.due(t0 + 719ms));
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

TEST(CatchingTest, AThrowingStepEndsARaceInsteadOfBeingIgnored) {
  run([]() -> Task<> {
    auto [tx, rx] = make_stop_signal();
    auto failing = []() -> Task<> {
      co_await sleep_for(1ms);
      throw Error("step failed");
    };
    auto outcome = co_await (catching(failing()) || rx.wait_for_change());
    EXPECT_EQ(outcome.index(), 0u);
    bool rethrown = false;
    if (outcome.index() == 0) {
      try {
        std::rethrow_exception(std::get<0>(outcome));
      } catch (const Error& e) {
        rethrown = e.message() == "step failed";
      }
    }
    EXPECT_TRUE(rethrown);
    tx.send(true);
  }());
}

}  // namespace
}  // namespace qb
