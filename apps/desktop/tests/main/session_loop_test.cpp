// The live-session loop with a real session record, queues in place of the connection, a
// writer task that never ends by itself and a session clock the loop's own waits move.
#include "main/session_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "base/error.h"
#include "call/session.h"
#include "screen/monitors.h"

namespace qb::main {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the loop waits: each wait jumps straight to its instant, so
// minutes of session time pass at once. A wait beyond the horizon is where the test stops
// looking: the clock stands still there and stops the loop, which counts as still running.
struct SteppingClock {
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1000);
  Clock::time_point horizon = Clock::time_point::max();
  StopSender* stop = nullptr;
  bool horizon_passed = false;
};

Task<> step_until(SteppingClock* clock, Clock::time_point deadline) {
  if (deadline > clock->horizon) {
    if (!std::exchange(clock->horizon_passed, true)) clock->stop->send(true);
    co_return;
  }
  clock->now = std::max(clock->now, deadline);
}

// Everything the loop is lent, for an operator (is_host false) or a fixture host.
struct LoopRig {
  explicit LoopRig(bool host) {
    auto [sig_tx, sig_rx] = new_signaling_queue();
    signaling_rx = std::move(sig_rx);
    auto [ses_tx, ses_rx] = new_session_queue();
    session_tx = ses_tx;
    session_rx = std::move(ses_rx);
    auto [frm_tx, frm_rx] = new_frame_queue();
    frames_rx = std::move(frm_rx);
    auto [disp_tx, disp_rx] = make_watch<ViewerDisplay>(ViewerDisplay{});
    display_rx = std::move(disp_rx);
    session = call::new_session(host, host, sig_tx, ses_tx, frm_tx, false, disp_tx, false);
    session->print_line = [](std::string_view) {};
    session->print_error = [](std::string_view) {};
    clock.stop = &stop_tx;
    session->clock.now = [this] { return clock.now; };
    session->clock.sleep_until = [this](Clock::time_point deadline) { return step_until(&clock, deadline); };
    heartbeat = sig_tx;
    auto [rd_tx, rd_rx] = make_queue<SignalingItem>(64);
    reading_tx = std::move(rd_tx);
    reading = std::move(rd_rx);
    auto [stop_sender, stop_receiver] = make_stop_signal();
    stop_tx = std::move(stop_sender);
    stop = std::move(stop_receiver);
    auto [prep_sender, prep_receiver] = make_watch<std::uint64_t>(0);
    prep_tx = std::move(prep_sender);
    prep = std::move(prep_receiver);
  }

  static Task<> nothing() { co_return; }

  SessionLoopInputs inputs(const Executor& ex, bool password_access, Clock::duration limit) {
    SessionLoopInputs in;
    in.session = session.get();
    in.password_access = password_access;
    in.host = session->is_host;
    in.stop = &stop;
    in.writer = spawn_task(ex, writer_ended ? nothing() : sleep_for(1h));
    writer = in.writer;
    in.limit = clock.now + limit;
    in.reading = &reading;
    in.session_queue = &session_rx;
    in.file_preparation = &prep;
    in.heartbeat = heartbeat;
    return in;
  }

  // Everything queued for the signaling server so far, as compact texts.
  std::vector<std::string> sent() {
    std::vector<std::string> texts;
    while (auto m = signaling_rx.try_recv()) texts.push_back(m->dump());
    return texts;
  }

  SteppingClock clock;
  bool writer_ended = false;  // the writer task has ended before the loop starts
  std::unique_ptr<call::Session> session;
  SignalingReceiver signaling_rx;
  SessionSender session_tx;
  SessionReceiver session_rx;
  FrameReceiver frames_rx;
  WatchReceiver<ViewerDisplay> display_rx;
  SignalingSender heartbeat;
  QueueSender<SignalingItem> reading_tx;
  SignalingItems reading;
  StopSender stop_tx;
  StopReceiver stop;
  WatchSender<std::uint64_t> prep_tx;
  WatchReceiver<std::uint64_t> prep;
  TaskHandle writer;
};

// One run of the loop and how it ended.
Task<> drive_loop(LoopRig& rig, bool password_access, Clock::duration limit, std::string& outcome) {
  auto ex = co_await asio::this_coro::executor;
  auto in = rig.inputs(ex, password_access, limit);
  if (rig.writer_ended) co_await rig.writer.join();
  if (auto e = co_await catching(run_session_loop(std::move(in)))) {
    try {
      std::rethrow_exception(e);
    } catch (const NetworkLost&) {
      outcome = "NetworkLost";
    } catch (const Error& error) {
      outcome = error.message();
    }
  }
  if (rig.clock.horizon_passed) outcome = "still running";
  rig.writer.abort();
  co_await rig.writer.join();
  rig.writer = TaskHandle();  // its strand belongs to this runtime
}

// Runs the loop until it ends or waits past `horizon` of session time; returns "" for a normal
// end, the short text of its failure, or "still running".
std::string run_loop(LoopRig& rig, bool password_access, Clock::duration limit, Clock::duration horizon = 5s) {
  // One runtime for every test, never torn down: the rigs' handles outlive each run.
  static Runtime* rt = new Runtime(2);
  std::string outcome;
  rig.clock.horizon = rig.clock.now + horizon;
  rt->block_on([](LoopRig& rig, bool password_access, Clock::duration limit, std::string& outcome) -> Task<> {
    // On a strand of its own, as the connect flow's task runs it.
    const TaskHandle loop = spawn_task(co_await asio::this_coro::executor, drive_loop(rig, password_access, limit, outcome));
    co_await loop.join();
  }(rig, password_access, limit, outcome));
  return outcome;
}

TEST(SessionLoopTest, TheTimeLimitEndsAnOperatorNormally) {
  LoopRig rig(false);
  EXPECT_EQ(run_loop(rig, false, 100ms), "");
}

TEST(SessionLoopTest, PasswordAccessLiftsTheTimeLimit) {
  LoopRig rig(true);
  EXPECT_EQ(run_loop(rig, true, 100ms), "still running");
}

TEST(SessionLoopTest, AServerThatNeverJoinsIsLostAfterFortySeconds) {
  LoopRig rig(false);
  const Clock::time_point start = rig.clock.now;
  EXPECT_EQ(run_loop(rig, false, 1h, 1h), "NetworkLost");
  EXPECT_GE(rig.clock.now - start, 40s);
  EXPECT_LT(rig.clock.now - start, 41s);
}

TEST(SessionLoopTest, OperatorWithoutAFirstPictureInSixtySecondsFails) {
  LoopRig rig(false);
  rig.session->participants["host"].awaiting_media = rig.clock.now - 61s;
  EXPECT_EQ(run_loop(rig, false, 1h), "첫 화면을 60초 안에 받지 못했습니다. 다시 접속하세요.");
}

TEST(SessionLoopTest, AFirstPictureClearsTheDeadline) {
  LoopRig rig(false);
  rig.session->participants["host"].awaiting_media = rig.clock.now - 61s;
  rig.session->video_counters = std::make_shared<rtc::VideoCounters>();
  rig.session->video_counters->decoded_frames = 1;
  EXPECT_EQ(run_loop(rig, false, 1h), "still running");
  EXPECT_FALSE(rig.session->participants.at("host").awaiting_media);
}

TEST(SessionLoopTest, HostGivesUpAnOperatorWhoseFirstPictureMissedItsMinute) {
  LoopRig rig(true);
  call::Participant& late = rig.session->participants["late"];
  late.approved_name = "김";
  late.ready = true;
  late.awaiting_media = rig.clock.now - 59s;
  call::Participant& early = rig.session->participants["early"];
  early.approved_name = "이";
  early.ready = true;
  early.awaiting_media = rig.clock.now - 30s;
  EXPECT_EQ(run_loop(rig, false, 1h), "still running");
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{R"({"reason":"media-timeout","to":"late","type":"reject"})"}));
  EXPECT_FALSE(rig.session->participants.contains("late"));
  EXPECT_TRUE(rig.session->participants.contains("early"));
  EXPECT_EQ(rig.session->status, "60초 안에 화면이 연결되지 않아 해당 요청을 종료했습니다.");
}

// The host's screen cycle runs once per 10 ms slot while a peer is connected; a round that
// overruns is followed by the next slot, not by the slots it missed.
TEST(SessionLoopTest, HostScreenRoundsTakeTheTenMillisecondSlotsTheyReach) {
  LoopRig rig(true);
  call::Session& s = *rig.session;
  s.fixture = false;
  s.clipboard_window = &rig;
  s.participants["op"].link.emplace();
  s.screen_devices.connected = [](const call::PeerLink&) { return true; };
  s.screen_devices.list_monitors = [](bool) { return screen::fixture_monitors(); };
  std::vector<Clock::time_point> rounds;
  // The window probe runs once per round: the first one takes 100 ms, the others no time.
  s.screen_devices.probe_window_state = [&](void*) {
    rounds.push_back(rig.clock.now);
    if (rounds.size() == 1) rig.clock.now += 100ms;
    return 0;
  };
  const Clock::time_point start = rig.clock.now;
  EXPECT_EQ(run_loop(rig, false, 1h, 200ms), "still running");
  std::vector<Clock::time_point> expected = {start};
  for (auto at = start + 100ms; at <= start + 200ms; at += 10ms) expected.push_back(at);
  EXPECT_EQ(rounds, expected);
  EXPECT_EQ(s.round, expected.size());
}

TEST(SessionLoopTest, ConnectionEndsByItsCloseCode) {
  const std::pair<std::optional<std::uint16_t>, std::string> table[] = {
      {1000, ""}, {std::nullopt, ""}, {1001, "NetworkLost"}, {1011, "NetworkLost"}, {4000, ""}};
  for (const auto& [code, outcome] : table) {
    LoopRig rig(false);
    SignalingItem close;
    close.kind = SignalingItem::Kind::Close;
    close.close_code = code;
    rig.reading_tx.try_send(close);
    EXPECT_EQ(run_loop(rig, false, 1h), outcome) << (code ? *code : 0);
  }
}

// The writer's sends fail once the server has closed the connection: a writer that ended after
// the close was read still ends the session by the close's code, whichever the loop sees first.
TEST(SessionLoopTest, AWriterEndedByTheServersCloseEndsByTheClosesCode) {
  const std::pair<std::optional<std::uint16_t>, std::string> table[] = {
      {1000, ""}, {std::nullopt, ""}, {1001, "NetworkLost"}};
  for (const auto& [code, outcome] : table) {
    for (int run = 0; run < 8; ++run) {  // the loop starts its polling at a random arm
      LoopRig rig(false);
      rig.writer_ended = true;
      SignalingItem close;
      close.kind = SignalingItem::Kind::Close;
      close.close_code = code;
      rig.reading_tx.try_send(close);
      EXPECT_EQ(run_loop(rig, false, 1h), outcome) << (code ? *code : 0);
    }
  }
}

TEST(SessionLoopTest, ReadingHalfEndingOrTheWriterEndingIsALostConnection) {
  LoopRig ended(false);
  ended.reading_tx.reset();
  EXPECT_EQ(run_loop(ended, false, 1h), "NetworkLost");

  LoopRig writer(false);
  writer.writer_ended = true;
  EXPECT_EQ(run_loop(writer, false, 1h), "NetworkLost");
}

TEST(SessionLoopTest, NotJsonEndsWithTheReadersErrorAndExitEndsNormally) {
  LoopRig bad(false);
  SignalingItem text;
  text.kind = SignalingItem::Kind::Text;
  text.text = "{";
  bad.reading_tx.try_send(text);
  EXPECT_EQ(run_loop(bad, false, 1h), "EOF while parsing an object at line 1 column 1");

  LoopRig exiting(false);
  exiting.session_tx.try_send(call::event::Command{"exit"});
  EXPECT_EQ(run_loop(exiting, false, 1h), "");

  LoopRig stopped(false);
  stopped.stop_tx.send(true);
  EXPECT_EQ(run_loop(stopped, false, 1h), "");
}

}  // namespace
}  // namespace qb::main
