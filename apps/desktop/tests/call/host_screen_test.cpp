// Rounds of the host's screen cycle against a fake machine: a fake monitor list, window probe,
// encoder factory and capture, fake peer-connection states and control sends, and fake tracks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "screen/held_buttons.h"
#include "call/host_screen.h"
#include "call/session_internal.h"
#include "screen_fakes.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using profile::Quality;
using testing::FakeScreen;
using testing::FakeTrack;
using testing::Harness;

struct Rounds : Harness {
  Rounds() : Harness(true), screen(s()) {}

  // An approved operator with a connected peer connection, watching `monitor`.
  PeerStream& watcher(const std::string& id, Quality quality = Quality::eco, const std::string& monitor = "DISPLAY1") {
    peer(id).approved_name = id;
    PeerLink& l = link(id);
    l.stream = std::make_shared<PeerStream>();
    l.stream->selected = monitor;
    l.stream->quality = quality;
    l.stream->rtcp = std::make_shared<rtc::SenderFeedback>();
    tracks[id] = std::make_shared<FakeTrack>(1000);
    l.stream->track = tracks[id];
    screen.connected.insert(&l);
    return *l.stream;
  }
  PeerStream& stream(const std::string& id) { return *link(id).stream; }

  void round() { run(run_host_screen(s())); }

  // The "monitors" messages sent to the operator since the last look.
  std::vector<json> monitors_sent(const std::string& id) {
    std::vector<json> out;
    for (const std::string& text : screen.sent[&link(id)]) out.push_back(json::parse(text));
    screen.sent[&link(id)].clear();
    return out;
  }

  FakeScreen screen;
  std::map<std::string, std::shared_ptr<FakeTrack>> tracks;
};

TEST(HostScreenTest, UnansweredChallengesEndAtThirtySeconds) {
  Rounds h;
  h.peer("op").challenge = Challenge{"상담원", "m", h.now - 29900ms};
  h.peer("late").challenge = Challenge{"상담원", "m", h.now + 5s};  // issued in the future: kept
  h.round();
  EXPECT_TRUE(h.sent().empty());
  h.advance(100ms);
  h.round();
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"op","type":"auth-failed"})"}));
  EXPECT_FALSE(h.s().participants.contains("op"));
  EXPECT_TRUE(h.s().participants.contains("late"));

  // With the signaling queue full the message is lost and the challenge ends all the same.
  while (h.s().signaling.try_send(json::object()) == SendStatus::Ok) {
  }
  h.peer("full").challenge = Challenge{"상담원", "m", h.now - 30s};
  h.round();
  EXPECT_FALSE(h.s().participants.contains("full"));
}

TEST(HostScreenTest, WithNobodyConnectedEveryEncoderGoes) {
  Rounds h;
  h.watcher("op");
  h.round();
  ASSERT_EQ(h.s().display_encoders.size(), 1u);
  h.monitors_sent("op");
  h.stream("op").monitors_dirty = true;
  h.screen.connected.clear();
  const std::uint64_t counted = h.s().round;
  h.round();
  EXPECT_TRUE(h.s().display_encoders.empty());
  EXPECT_TRUE(h.monitors_sent("op").empty());
  EXPECT_EQ(h.s().round, counted);
  // The loop keeps running rounds while the connection entry exists, and stops without one.
  EXPECT_TRUE(host_screen_armed(h.s()));
  h.screen.connected.clear();
  h.peer("op").link.reset();
  EXPECT_FALSE(host_screen_armed(h.s()));
}

TEST(HostScreenTest, FirstRoundStreamsAKeyframeAndAnnouncesIt) {
  Rounds h;
  h.watcher("op");
  h.round();
  ASSERT_EQ(h.screen.calls.size(), 1u);
  EXPECT_TRUE(h.screen.calls[0].force_keyframe);
  EXPECT_FALSE(h.screen.calls[0].paused);
  EXPECT_EQ(h.screen.calls[0].bitrate, 367857u);  // eco on the 320x180 fixture monitor
  EXPECT_EQ(h.tracks["op"]->written.size(), 1u);
  EXPECT_TRUE(first_frame_sent(h.s(), "op"));
  const auto sent = h.monitors_sent("op");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["since"], 1000);
  EXPECT_EQ(sent[0]["video"], json::parse(R"({"fps":10,"height":180,"kbps":367,"width":320})"));
  EXPECT_EQ(sent[0]["selected"], "DISPLAY1");

  h.round();  // not due yet: nothing is captured or sent
  EXPECT_EQ(h.screen.calls.size(), 1u);
  EXPECT_TRUE(h.monitors_sent("op").empty());
  h.advance(100ms);
  h.round();
  ASSERT_EQ(h.screen.calls.size(), 2u);
  EXPECT_FALSE(h.screen.calls[1].force_keyframe);
  EXPECT_EQ(h.tracks["op"]->timestamps().back(), 1000u + 9000u);

  // A keyframe request makes the stream due at once and is taken.
  h.stream("op").rtcp->keyframe_requested = 1;
  h.round();
  ASSERT_EQ(h.screen.calls.size(), 3u);
  EXPECT_TRUE(h.screen.calls[2].keyframe_soon);
  EXPECT_EQ(h.stream("op").rtcp->keyframe_requested.load(), 0);
}

TEST(HostScreenTest, OperatorsShareAnEncoderPerKey) {
  Rounds h;
  h.watcher("a");
  h.watcher("b");
  h.round();
  EXPECT_EQ(h.s().display_encoders.size(), 1u);
  EXPECT_EQ(h.screen.calls.size(), 1u);  // one capture for both
  EXPECT_EQ(h.tracks["a"]->written.size(), 1u);
  EXPECT_EQ(h.tracks["b"]->written.size(), 1u);

  // Another quality is another key: a second encoder, fed from the first one's frame, since
  // both have the fixture monitor's size.
  h.stream("b").quality = Quality::automatic;
  h.advance(1s);
  h.round();
  EXPECT_EQ(h.s().display_encoders.size(), 2u);
  EXPECT_EQ(h.screen.encoders_made, 2);
  ASSERT_EQ(h.screen.calls.size(), 3u);
  EXPECT_FALSE(h.screen.calls[1].from_source);
  EXPECT_TRUE(h.screen.calls[2].from_source);

  // Back to the same quality: the second encoder is dropped in that round.
  h.stream("b").quality = Quality::eco;
  h.advance(1s);
  h.round();
  EXPECT_EQ(h.s().display_encoders.size(), 1u);
  EXPECT_EQ(h.screen.encoders_made, 2);
}

TEST(HostScreenTest, StreamsOfAnotherEncodeSizeCaptureForThemselves) {
  Rounds h;
  h.screen.monitors = h.s().monitors = {Monitor{"DISPLAY1", 1920, 1080, 0, 0, true}};
  h.watcher("a", Quality::eco);        // 1280x720
  h.watcher("b", Quality::automatic);  // 1920x1080
  h.round();
  ASSERT_EQ(h.screen.calls.size(), 2u);
  EXPECT_FALSE(h.screen.calls[0].from_source || h.screen.calls[1].from_source);
}

TEST(HostScreenTest, MainWindowStateReachesTheOperators) {
  Rounds h;
  h.s().clipboard_window = &h;
  h.s().window_session = true;
  h.watcher("op");
  h.round();
  auto sent = h.monitors_sent("op");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["supportMinimized"], false);
  EXPECT_EQ(sent[0]["oneStep"], true);

  h.screen.window_state = 1;
  h.round();
  sent = h.monitors_sent("op");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["supportMinimized"], true);

  // A join request waits for the customer: unknown, said once.
  h.s().support_drag = {true, 4, 5};
  h.peer("new").request_name = "상담원";
  h.round();
  h.round();
  sent = h.monitors_sent("op");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0]["supportMinimized"].is_null());
  EXPECT_EQ(h.s().support_drag, SupportDrag{});

  // The fixture never probes.
  h.s().fixture = true;
  h.peer("new").request_name.reset();
  h.round();
  EXPECT_TRUE(h.monitors_sent("op").empty());
  EXPECT_EQ(h.s().support_minimized, 2);
}

TEST(HostScreenTest, MonitorListChanges) {
  Rounds h;
  h.watcher("a", Quality::eco, "DISPLAY1");
  h.watcher("b", Quality::eco, "DISPLAY2");
  screen::held_buttons() = 0x0004;  // a left button held by injected input
  h.round();                // the first round reads the list: unchanged
  EXPECT_EQ(h.screen.list_reads, 1);
  EXPECT_EQ(screen::held_buttons().load(), 0x0004u);
  h.monitors_sent("a");
  h.monitors_sent("b");
  const auto since_a = h.stream("a").since;

  h.screen.monitors[1].width = 200;  // DISPLAY2 changes its size
  h.advance(10ms);
  h.round();  // round 1: the list is not read
  EXPECT_EQ(h.screen.list_reads, 1);
  h.s().round = 100;
  h.advance(10ms);
  h.round();
  EXPECT_EQ(h.screen.list_reads, 2);
  EXPECT_EQ(screen::held_buttons().load(), 0u);
  EXPECT_EQ(h.s().monitors, h.screen.monitors);
  EXPECT_EQ(h.stream("a").since, since_a);  // its monitor did not change
  EXPECT_NE(h.stream("b").since, std::optional<std::uint32_t>(1000));  // restarted, then sent again
  EXPECT_EQ(h.screen.encoders_made, 3);  // DISPLAY2's encoder was replaced
  for (const char* id : {"a", "b"}) {
    const auto sent = h.monitors_sent(id);
    ASSERT_FALSE(sent.empty()) << id;
    EXPECT_EQ(sent.back()["items"][1]["width"], 200) << id;
  }

  // The watched monitor is unplugged: the operator moves to the first one.
  h.screen.monitors.pop_back();
  h.s().round = 200;
  h.advance(10ms);
  h.round();
  EXPECT_EQ(h.stream("b").selected, "DISPLAY1");
  EXPECT_EQ(h.s().display_encoders.size(), 1u);

  // A failed read keeps the list.
  h.screen.list_fails = true;
  h.s().round = 300;
  h.round();
  EXPECT_EQ(h.s().monitors.size(), 1u);
  screen::held_buttons() = 0;
}

TEST(HostScreenTest, EconomyWindow) {
  Rounds h;
  h.watcher("a");
  h.round();
  EXPECT_FALSE(h.s().economy_until);

  h.watcher("b");
  h.stream("a").rtcp->loss_step = 1;
  h.round();
  EXPECT_FALSE(h.s().economy_until);  // one of two struggles, and it does not hold control
  h.stream("b").slow_until() = h.now + 4s;
  h.round();
  ASSERT_TRUE(h.s().economy_until);
  EXPECT_EQ(*h.s().economy_until, h.now + 25s);
  EXPECT_EQ(h.stream("a").profile->fps, 6u);
  EXPECT_TRUE(h.stream("a").profile->constant_rate);

  // Nobody struggles any more: the window lapses by itself.
  h.stream("a").rtcp->loss_step = 0;
  h.stream("b").slow_until().reset();
  h.advance(24s);
  h.round();
  EXPECT_EQ(h.stream("a").profile->fps, 6u);
  h.advance(1s);
  h.round();
  EXPECT_EQ(h.stream("a").profile->fps, 10u);

  // The controller alone struggling opens it too; a single viewer closes it.
  h.s().control_holder = "a";
  h.stream("a").rtcp->loss_step = 1;
  h.round();
  EXPECT_TRUE(h.s().economy_until);
  h.stream("b").hidden = true;
  h.round();
  EXPECT_FALSE(h.s().economy_until);
}

TEST(HostScreenTest, CaptureFailures) {
  struct Case {
    const char* name;
    bool fixture;
    bool monitor_changed;
    bool ends_session;
  } cases[] = {{"on an unchanged monitor", false, false, true},
               {"on a monitor that changed meanwhile", false, true, false},
               {"in the fixture mode", true, true, true}};
  for (const Case& c : cases) {
    Rounds h;
    h.s().fixture = c.fixture;
    h.watcher("op");
    h.screen.capture_fails = true;
    if (c.monitor_changed) h.screen.changed_monitors.insert("DISPLAY1");
    if (c.ends_session) {
      EXPECT_THROW(h.round(), Error) << c.name;
    } else {
      EXPECT_NO_THROW(h.round()) << c.name;
    }
    EXPECT_TRUE(h.tracks["op"]->written.empty()) << c.name;
    // The next capture is scheduled all the same.
    EXPECT_TRUE(h.s().display_encoders.begin()->second->next_capture) << c.name;
  }
}

TEST(HostScreenTest, PausedStreamsShowThePausePicture) {
  Rounds h;
  h.watcher("a");
  h.watcher("b", Quality::automatic);
  h.s().paused = true;
  h.round();
  ASSERT_EQ(h.screen.calls.size(), 2u);
  for (const auto& call : h.screen.calls) {
    EXPECT_TRUE(call.paused);
    EXPECT_FALSE(call.from_source);
  }
  h.screen.changed_monitors.insert("DISPLAY1");
  h.advance(2s);
  h.round();
  EXPECT_EQ(h.screen.calls.size(), 2u);  // skipped while its monitor changed
}

TEST(HostScreenTest, AFreshControllerAmongThreeIsCapturedAlone) {
  Rounds h;
  h.watcher("a", Quality::automatic);
  h.watcher("b", Quality::eco);
  h.watcher("c", Quality::eco);
  h.s().control_holder = "a";
  h.s().controller_priority_until = h.now + 2s;
  h.round();
  ASSERT_EQ(h.screen.calls.size(), 1u);
  EXPECT_EQ(h.tracks["a"]->written.size(), 1u);
  EXPECT_TRUE(h.tracks["b"]->written.empty());
  h.advance(2s);
  h.round();
  EXPECT_FALSE(h.tracks["b"]->written.empty());
}

TEST(HostScreenTest, AFailedMonitorsSendIsRepeated) {
  Rounds h;
  h.watcher("op");
  h.screen.closed.insert(&h.link("op"));
  h.round();
  EXPECT_TRUE(h.stream("op").monitors_dirty);
  h.screen.closed.clear();
  h.round();
  EXPECT_EQ(h.monitors_sent("op").size(), 1u);
  EXPECT_FALSE(h.stream("op").monitors_dirty);
}

TEST(HostScreenTest, NextCaptureSchedule) {
  const Instant t = Instant{} + 1000h;
  const Monitor m{"DISPLAY1", 320, 180, 0, 0, true};
  struct Case {
    const char* name;
    std::function<void(screen::DisplayEncoder&)> setup;
    Clock::duration took;
    std::size_t targets;
    Clock::duration after;
  };
  const Case cases[] = {
      {"the frame interval", [](auto& e) { e.fps = 10; }, 0ms, 1, 100ms},
      {"a still picture, scaled", [&](auto& e) { e.fps = 20; e.last_change = t - 3s; e.width = 160; e.height = 90; e.capture_state = 0; }, 0ms, 1, 360ms},
      {"a still picture, no capture target", [&](auto& e) { e.fps = 20; e.last_change = t - 3s; e.width = 320; e.height = 180; }, 0ms, 1, 360ms},
      {"a still unscaled GDI capture", [&](auto& e) { e.fps = 20; e.last_change = t - 3s; e.width = 320; e.height = 180; e.capture_state = 1; }, 0ms, 1, 180ms},
      {"still, but a refine is scheduled", [&](auto& e) { e.fps = 20; e.last_change = t - 3s; e.refine_due = t + 1s; }, 0ms, 1, 100ms},
      {"a picture that changed a while ago", [&](auto& e) { e.fps = 20; e.last_change = t - 200ms; }, 0ms, 1, 100ms},
      {"a fresh change", [&](auto& e) { e.fps = 20; e.last_change = t - 100ms; }, 0ms, 1, 50ms},
      {"refining", [&](auto& e) { e.fps = 20; e.refine_active = true; }, 0ms, 1, 100ms},
      {"a floor never shortens", [&](auto& e) { e.fps = 2; e.last_change = t - 200ms; }, 0ms, 1, 500ms},
      {"an update frame has no floor", [&](auto& e) { e.fps = 20; e.last_change = t - 3s; e.last_was_update = true; }, 0ms, 1, 50ms},
      {"a pending keyframe has no floor", [&](auto& e) { e.fps = 20; e.last_change = t - 3s; e.keyframe_pending = true; }, 0ms, 1, 50ms},
      {"an input hold has no floor", [&](auto& e) { e.fps = 20; e.last_change = t - 3s; e.hold_until = t + 1ms; }, 0ms, 1, 50ms},
      {"a late capture keeps the rhythm", [&](auto& e) { e.fps = 20; e.next_capture = t - 30ms; }, 0ms, 1, 20ms},
      {"a refine keyframe due earlier", [&](auto& e) { e.fps = 10; e.refine_due = t + 10ms; }, 0ms, 1, 10ms},
      {"a slow capture backs off", [](auto& e) { e.fps = 20; }, 40ms, 2, 100ms},
      {"at least 5 ms", [](auto& e) { e.fps = 1000; }, 0ms, 1, 5ms},
  };
  for (const Case& c : cases) {
    screen::DisplayEncoder e;
    c.setup(e);
    schedule_next_capture(e, m, t, c.targets, t + c.took);
    ASSERT_TRUE(e.next_capture) << c.name;
    EXPECT_EQ(*e.next_capture - t, c.after) << c.name;
  }
}

}  // namespace
}  // namespace qb::call

namespace qb::call {
namespace {

// The installed host's pictures come from the desktop service's link: one display named by the
// picture's generation, refreshed every round, encoded from the link's latest picture.
TEST(HostScreenTest, TheConsoleHostStreamsTheLinksPictures) {
  Rounds h;
  h.s().console_host = true;
  std::vector<std::size_t> resampled;
  h.s().screen_devices.resample_console_frame = [&](screen::DisplayEncoder&, std::span<const std::uint32_t> pixels,
                                                    bool, bool, std::uint64_t, screen::Instant) {
    resampled.push_back(pixels.size());
    return h.screen.frame;
  };
  h.watcher("op", Quality::eco, "CONSOLE-4");
  try {
    h.round();
    ADD_FAILURE() << "a round without a link";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "로컬 콘솔 연결이 종료되었습니다.");
  }

  auto picture = [](std::uint64_t width, std::uint64_t height, std::uint64_t generation) {
    return console::ConsoleFrame{std::make_shared<const std::vector<std::uint32_t>>(width * height, 0x00336699u),
                                 width, height, generation, true};
  };
  auto [frames_tx, frames_rx] = make_watch(picture(320, 180, 4));
  auto [inputs_tx, inputs_rx] = console::make_console_input_queue();
  TaskHandle client = spawn_task(h.runtime->executor(), sleep_for(std::chrono::hours(1)));
  h.s().console_link = console::ConsoleLink{frames_rx, inputs_tx, client};
  inputs_tx.reset();

  h.round();
  EXPECT_EQ(h.s().monitors, (std::vector<Monitor>{{"CONSOLE-4", 320, 180, 0, 0, true}}));
  EXPECT_EQ(resampled, std::vector<std::size_t>{320 * 180});
  EXPECT_EQ(h.screen.list_reads, 0);
  EXPECT_EQ(h.tracks["op"]->written.size(), 1u);

  // A new generation turned the display: held buttons go first, and the operator follows.
  frames_tx.send(picture(180, 320, 5));
  h.advance(200ms);
  h.round();
  EXPECT_EQ(h.s().monitors, (std::vector<Monitor>{{"CONSOLE-5", 180, 320, 0, 0, true}}));
  EXPECT_EQ(h.stream("op").selected, "CONSOLE-5");
  // (The first round's list, replacing the session's initial one, released once already.)
  for (const std::uint64_t generation : {4u, 5u}) {
    std::optional<console::ConsoleInput> release = inputs_rx.try_recv();
    ASSERT_TRUE(release) << generation;
    EXPECT_EQ(release->request, console::Request::input(generation, json{{"type", "up"}}));
  }
  EXPECT_FALSE(inputs_rx.try_recv());
  ASSERT_EQ(resampled.size(), 2u);
  EXPECT_EQ(resampled[1], std::size_t{180 * 320});

  // The console client ended: the round fails as a lost connection.
  client.abort();
  h.run(client.join());
  EXPECT_THROW(h.round(), NetworkLost);
}

}  // namespace
}  // namespace qb::call
