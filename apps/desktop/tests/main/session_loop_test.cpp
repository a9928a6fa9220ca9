// The live-session loop with a real session record, queues in place of the connection and a
// writer task that never ends by itself.
#include "main/session_loop.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "call/session.h"

namespace qb::main {
namespace {

using namespace std::chrono_literals;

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

  SessionLoopInputs inputs(const Executor& ex, bool password_access, Clock::duration limit) {
    SessionLoopInputs in;
    in.session = session.get();
    in.password_access = password_access;
    in.host = session->is_host;
    in.stop = &stop;
    in.writer = spawn_task(ex, sleep_for(1h));
    writer = in.writer;
    in.limit = Clock::now() + limit;
    in.reading = &reading;
    in.session_queue = &session_rx;
    in.file_preparation = &prep;
    in.heartbeat = heartbeat;
    in.console_alive = Clock::now();
    return in;
  }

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

// Runs the loop; returns "" for a normal end, the short text of its failure otherwise.
std::string run_loop(LoopRig& rig, bool password_access, Clock::duration limit,
                     std::function<void(LoopRig&)> meanwhile = {}) {
  // One runtime for every test, never torn down: the rigs' handles outlive each run.
  static Runtime* rt = new Runtime(2);
  std::string outcome = "still running";
  rt->block_on([](LoopRig& rig, bool password_access, Clock::duration limit, std::function<void(LoopRig&)> meanwhile,
                 std::string& outcome) -> Task<> {
    auto ex = co_await asio::this_coro::executor;
    auto in = rig.inputs(ex, password_access, limit);
    if (meanwhile) meanwhile(rig);
    auto result = co_await (catching(run_session_loop(std::move(in))) || sleep_for(3s));
    if (result.index() == 0) {
      outcome.clear();
      if (auto e = std::get<0>(result)) {
        try {
          std::rethrow_exception(e);
        } catch (const NetworkLost&) {
          outcome = "NetworkLost";
        } catch (const Error& error) {
          outcome = error.message();
        }
      }
    }
    rig.writer.abort();
    co_await rig.writer.join();
    rig.writer = TaskHandle();  // its strand belongs to this runtime
  }(rig, password_access, limit, std::move(meanwhile), outcome));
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

TEST(SessionLoopTest, OperatorWithoutAFirstPictureInSixtySecondsFails) {
  LoopRig rig(false);
  rig.session->first_screen_deadlines["host"] = Clock::now() - 61s;
  EXPECT_EQ(run_loop(rig, false, 1h), "첫 화면을 60초 안에 받지 못했습니다. 다시 접속하세요.");
}

TEST(SessionLoopTest, AFirstPictureClearsTheDeadline) {
  LoopRig rig(false);
  rig.session->first_screen_deadlines["host"] = Clock::now() - 61s;
  rig.session->video_counters = std::make_shared<rtc::VideoCounters>();
  rig.session->video_counters->decoded_frames = 1;
  EXPECT_EQ(run_loop(rig, false, 1h), "still running");
  EXPECT_TRUE(rig.session->first_screen_deadlines.empty());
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

TEST(SessionLoopTest, ReadingHalfEndingOrTheWriterEndingIsALostConnection) {
  LoopRig ended(false);
  ended.reading_tx.reset();
  EXPECT_EQ(run_loop(ended, false, 1h), "NetworkLost");

  LoopRig writer(false);
  EXPECT_EQ(run_loop(writer, false, 1h, [](LoopRig& rig) { rig.writer.abort(); }), "NetworkLost");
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
