// The per-peer transfer state: its busy predicates, the pacing cells and the sender's pacing
// table, the progress text and the status line.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/runtime.h"
#include "files/file_sender.h"
#include "files/file_transfer.h"
#include "files/transfer_state.h"

namespace qb::files {
namespace {

using namespace std::chrono_literals;

// A fixed moment far above the clock's zero, so the cases can subtract up to 50 s from it. The
// tests pass it in as the present time, which keeps every expected duration exact.
const Clock::time_point kNow = Clock::time_point{} + 1000h;

// A send task that stays alive until the test aborts it, and one that has finished.
struct Tasks {
  // Joining the second task here makes its finished state certain before a test reads it. The
  // first one stays suspended in its 24 h sleep.
  Tasks() {
    running = spawn_task(rt.executor(), wait_forever());
    finished = spawn_task(rt.executor(), done());
    rt.block_on(finished.join());
  }
  // The body runs before the members are destroyed, so the sleeping task is aborted while its
  // runtime still exists.
  ~Tasks() { running.abort(); }
  static Task<> wait_forever() { co_await sleep_for(24h); }
  static Task<> done() { co_return; }
  // Declared before the handles, so it is built first and destroyed last; the constructor body
  // needs it ready to spawn on.
  Runtime rt{1};
  TaskHandle running, finished;
};

// A finished job slot for `prepare_job`: busy for as long as it is held, whatever its result.
TransferJob finished_job() {
  // The slot is filled by hand with no worker behind it, so nothing changes it while a test reads
  // the state.
  auto slot = std::make_shared<JobSlot<PreparedTransfer>>();
  slot->finished = true;
  slot->error = Error("파일 준비 취소");
  return TransferJob(std::make_shared<std::atomic<bool>>(false), std::move(slot));
}

// Each row fills at most one slot, so a predicate that forgets a slot fails under that slot's
// name. A send task counts only while it runs: the "sent" row holds a handle too, yet is idle.
TEST(TransferStateTest, BusyPredicatesFollowEverySlot) {
  Tasks tasks;
  struct Case {
    const char* name;
    void (*set)(TransferState&, Tasks&);
    bool busy;
    bool moving;
  } cases[] = {
      {"idle", [](TransferState&, Tasks&) {}, false, false},
      {"preparation", [](TransferState& s, Tasks&) { s.prepare_job = finished_job(); }, true, true},
      {"offer waiting", [](TransferState& s, Tasks&) { s.incoming_offer = std::make_shared<IncomingOffer>(); }, true, true},
      {"receiving", [](TransferState& s, Tasks&) { s.incoming_file.emplace(); }, true, true},
      {"offered", [](TransferState& s, Tasks&) { s.prepared_file.emplace(); }, true, true},
      {"sending", [](TransferState& s, Tasks& t) { s.send_task = t.running; }, true, true},
      {"sent", [](TransferState& s, Tasks& t) { s.send_task = t.finished; }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each row, or a slot filled by an earlier row would keep the later ones busy.
    TransferState state = new_transfer_state();
    c.set(state, tasks);
    EXPECT_EQ(transfer_busy(state), c.busy);
    EXPECT_EQ(transfer_or_paste_busy(state), c.moving);
    state.send_task = TaskHandle();  // the tasks are the fixture's to end
  }
}

// Both cells take the later of the old and the new deadline, and only while the state is busy.
// With 450 ms stored, a call for 100 ms made at +100 ms asks for 200 ms and changes nothing.
TEST(TransferStateTest, InputWindowMovesOnlyWhileATransferRunsAndNeverBack) {
  Tasks tasks;
  TransferState state = new_transfer_state();
  // Idle: old input must not slow a later transfer.
  extend_input_window(state, 350ms, kNow);
  extend_pacer(state, 350ms, kNow);
  EXPECT_FALSE(state.input_window->deadline);
  EXPECT_FALSE(state.pacer->until);

  // The running task is what makes the state busy; from here on the same calls take effect.
  state.send_task = tasks.running;
  extend_input_window(state, 350ms, kNow);
  EXPECT_EQ(state.input_window->deadline, kNow + 350ms);
  extend_input_window(state, 350ms, kNow + 100ms);
  EXPECT_EQ(state.input_window->deadline, kNow + 450ms);
  extend_input_window(state, 100ms, kNow + 100ms);  // earlier: the later deadline stays
  EXPECT_EQ(state.input_window->deadline, kNow + 450ms);
  // The deadline itself is already outside the window: open at 449 ms, closed at 450 ms.
  EXPECT_TRUE(input_window_open(*state.input_window, kNow + 449ms));
  EXPECT_FALSE(input_window_open(*state.input_window, kNow + 450ms));
  EXPECT_FALSE(state.pacer->until);  // the input window is a cell of its own

  extend_pacer(state, 250ms, kNow);
  EXPECT_EQ(state.pacer->until, kNow + 250ms);
  extend_pacer(state, 100ms, kNow);
  EXPECT_EQ(state.pacer->until, kNow + 250ms);
  // Extending the pacer moves `until` alone. A hold set here would restart the decay that
  // pacing_delay computes.
  EXPECT_FALSE(state.pacer->hold);
  state.send_task = TaskHandle();
}

// Unlike extend_pacer, pacer_hold assigns `until` without comparing, so the last call brings it
// back from 1700 ms to 700 ms. It works on a bare pacer, with no busy check.
TEST(TransferStateTest, PacerHoldOverwritesUntilAndHoldsOnlyWhenAsked) {
  TransferPacer pacer;
  pacer_hold(pacer, false, kNow);
  EXPECT_EQ(pacer.until, kNow + 700ms);
  EXPECT_FALSE(pacer.hold);
  pacer_hold(pacer, true, kNow + 1s);
  EXPECT_EQ(pacer.until, kNow + 1700ms);
  EXPECT_EQ(pacer.hold, kNow + 1700ms);
  // A frame's 700 ms replace the previous frame's, even when that one lay later.
  pacer_hold(pacer, false, kNow);
  EXPECT_EQ(pacer.until, kNow + 700ms);
  // A call without the hold flag neither moves nor clears an earlier hold.
  EXPECT_EQ(pacer.hold, kNow + 1700ms);
}

// The full delay is 240 ms, halved once per complete 6 s and cut to whole milliseconds: 13 s is
// two halvings, 60 ms; 30 s is five, 7.5 cut to 7; 48 s is eight, which leaves 0. A hold still
// ahead gives the full 240 ms however old the send is, and without an `until` ahead there is no
// delay.
TEST(TransferStateTest, PacingDelayFollowsTheHoldAndHalvesEverySixSeconds) {
  struct Case {
    const char* name;
    // An empty value leaves the pacer's field unset, while a negative one sets it to a moment
    // already past.
    std::optional<Clock::duration> until, hold;  // relative to now
    // Negative means that the send starts after now; that counts as no time passed and gives the
    // full delay.
    Clock::duration started;                      // how long ago the send began
    Clock::duration delay;
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, 0s, 0ms},
      {"hold ahead", 700ms, 100ms, 50s, 240ms},
      {"frames, started now", 700ms, std::nullopt, 0s, 240ms},
      {"frames, 5 s", 700ms, std::nullopt, 5s, 240ms},
      {"frames, 6 s", 700ms, std::nullopt, 6s, 120ms},
      {"frames, 13 s", 700ms, std::nullopt, 13s, 60ms},
      {"frames, 18 s", 700ms, std::nullopt, 18s, 30ms},
      {"frames, 24 s", 700ms, std::nullopt, 24s, 15ms},
      {"frames, 30 s", 700ms, std::nullopt, 30s, 7ms},
      {"frames, 36 s", 700ms, std::nullopt, 36s, 3ms},
      {"frames, 42 s", 700ms, std::nullopt, 42s, 1ms},
      {"frames, 48 s", 700ms, std::nullopt, 48s, 0ms},
      {"frames, 50 s", 700ms, std::nullopt, 50s, 0ms},
      {"frames past", -1ms, std::nullopt, 0s, 0ms},
      // The decay restarts at the last hold: 7 s after it, one halving.
      {"frames since an old hold", 700ms, -7s, 50s, 120ms},
      {"start ahead of now", 700ms, std::nullopt, -1s, 240ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferPacer pacer;
    if (c.until) pacer.until = kNow + *c.until;
    if (c.hold) pacer.hold = kNow + *c.hold;
    EXPECT_EQ(pacing_delay(pacer, kNow - c.started, kNow), c.delay);
  }
}

// Speed is the bytes since `offset` over the elapsed time, and the estimate is the rest divided by
// that speed. In the 75% row 1048576 bytes in 2 s make 512 KiB/s, and the remaining 1048576 take 2
// s. The percentage is cut, so 9.77 shows as 9; an empty file counts as 100%, and without any
// speed the text says so instead of estimating.
TEST(TransferStateTest, ProgressText) {
  struct Case {
    // `done` counts from the start of the file and so includes the `offset` bytes.
    std::uint64_t done, total, offset;
    Clock::duration elapsed;
    const char* text;
  } cases[] = {
      {0, 0, 0, 0s, "100% · 0.0/0.0 MiB · 0 KiB/s · 계산 중"},
      {1048576, 1048576, 1048576, 50ms, "100% · 1.0/1.0 MiB · 0 KiB/s · 계산 중"},
      {1048576, 4194304, 0, 1s, "25% · 1.0/4.0 MiB · 1024 KiB/s · 약 3초"},
      // Bytes reused from a partial file do not count towards the speed.
      {3145728, 4194304, 2097152, 2s, "75% · 3.0/4.0 MiB · 512 KiB/s · 약 2초"},
      // Under 0.1 s the time counts as 0.1 s.
      {102400, 1048576, 0, 10ms, "9% · 0.1/1.0 MiB · 1000 KiB/s · 약 1초"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transfer_progress_text(c.done, c.total, c.offset, kNow - c.elapsed, kNow), c.text);
  }
  // A start time in the future counts as no time at all.
  EXPECT_EQ(transfer_progress_text(10, 100, 0, kNow + 1s, kNow), "10% · 0.0/0.0 MiB · 0 KiB/s · 약 1초");
}

// The order of the rules shows where a row satisfies two of them; the stored status text appears
// when no slot is filled.
TEST(TransferStateTest, StatusLineTakesTheFirstRuleThatApplies) {
  Tasks tasks;
  auto offer = std::make_shared<IncomingOffer>();
  offer->name = "보고서.pdf";
  offer->size = 5;
  struct Case {
    const char* name;
    void (*set)(TransferState&, Tasks&, const std::shared_ptr<IncomingOffer>&);
    std::string text;
  } cases[] = {
      {"idle", [](TransferState&, Tasks&, const auto&) {}, ""},
      {"last status", [](TransferState& s, Tasks&, const auto&) { s.status_text = "파일을 저장했습니다."; },
       "파일을 저장했습니다."},
      {"preparation first",
       [](TransferState& s, Tasks&, const auto& o) {
         // Both slots are set, and the preparation has to win over the offer.
         s.prepare_job = finished_job();
         s.incoming_offer = o;
       },
       "파일 준비 중 · 목록과 파일 무결성 확인"},
      {"offer", [](TransferState& s, Tasks&, const auto& o) { s.incoming_offer = o; },
       "받을 파일  ·  보고서.pdf  (5바이트)"},
      {"offered",
       [](TransferState& s, Tasks&, const auto&) {
         s.prepared_file.emplace();
         // The line shows the last path component only.
         s.prepared_file->path = "/tmp/a b.bin";
       },
       "a b.bin  ·  상대방의 수락 대기"},
      {"sending",
       [](TransferState& s, Tasks& t, const auto&) {
         s.send_task = t.running;
         // Total, offset and start time come from here, the bytes sent so far from the separate
         // `progress` cell: 1048576 in 1 s leaves 3 s for the other 3145728.
         s.send_progress = SendProgress{4194304, 0, kNow - 1s};
         s.progress->store(1048576);
       },
       "송신 25% · 1.0/4.0 MiB · 1024 KiB/s · 약 3초"},
      {"send broke off",
       [](TransferState& s, Tasks& t, const auto&) {
         // The task has ended with 1048576 of 4194304 bytes counted, and that shortfall is what
         // makes it a broken-off send.
         s.send_task = t.finished;
         s.send_progress = SendProgress{4194304, 0, kNow - 1s};
         s.progress->store(1048576);
       },
       "파일 전송 중단"},
      {"sent, not yet saved",
       [](TransferState& s, Tasks& t, const auto&) {
         // Ended as well, but with the full count, so the progress line stays at 100% with 0 s
         // left.
         s.send_task = t.finished;
         s.send_progress = SendProgress{4194304, 0, kNow - 4s};
         s.progress->store(4194304);
       },
       "송신 100% · 4.0/4.0 MiB · 1024 KiB/s · 약 0초"},
      {"receiving",
       [](TransferState& s, Tasks&, const auto&) {
         IncomingFile& file = s.incoming_file.emplace();
         file.size = 4194304;
         // Includes the 2097152 bytes of `start_offset`, so the speed comes from the other 1048576
         // bytes in 2 s.
         file.received = 3145728;
         file.start_offset = 2097152;
         file.start_time = kNow - 2s;
       },
       "수신 75% · 3.0/4.0 MiB · 512 KiB/s · 약 2초"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferState state = new_transfer_state();
    c.set(state, tasks, offer);
    EXPECT_EQ(batch_status_text(state, kNow), c.text);
    state.send_task = TaskHandle();
  }
}

TEST(TransferStateTest, RenewalEndsTheSingleFileAndKeepsTheBatchCapability) {
  TransferState state = new_transfer_state();
  state.batch_capable = true;
  state.status_text = "상대방이 파일을 저장했습니다.";
  state.incoming_offer = std::make_shared<IncomingOffer>();
  // This copy keeps the old cell alive, so the new one cannot get the same address and the
  // comparison below means something.
  const auto old_pacer = state.pacer;
  renew_keeping_batch(state);
  EXPECT_TRUE(state.batch_capable);
  EXPECT_FALSE(state.incoming_offer);
  EXPECT_TRUE(state.status_text.empty());
  ASSERT_TRUE(state.pacer && state.input_window && state.paused && state.progress);
  EXPECT_NE(state.pacer, old_pacer);  // the shared cells start anew
}

// Moving to another peer clears both the transfer and the clip lease, while aborting renews the
// transfer alone. Aborting also drops the batch capability, which renew_keeping_batch preserves.
TEST(TransferStateTest, ContextRebuildsOnlyForAnotherPeer) {
  TransferContext context;
  context.transfer.batch_capable = true;
  context.clip_lease = "lease";
  reset_transfer_context_for_peer(context, std::nullopt);  // same (absent) peer: nothing happens
  EXPECT_TRUE(context.transfer.batch_capable);
  EXPECT_EQ(context.clip_lease, "lease");
  reset_transfer_context_for_peer(context, std::string("p1"));
  EXPECT_EQ(context.peer_id, "p1");
  EXPECT_FALSE(context.transfer.batch_capable);
  EXPECT_TRUE(context.clip_lease.empty());
  // The reset cleared both fields, so they are set again to show which of them the abort touches.
  context.clip_lease = "lease";
  context.transfer.batch_capable = true;
  abort_transfer_state(context);
  EXPECT_FALSE(context.transfer.batch_capable);
  EXPECT_EQ(context.clip_lease, "lease");
  EXPECT_EQ(context.peer_id, "p1");
}

}  // namespace
}  // namespace qb::files
