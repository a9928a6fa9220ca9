// The host's screen rows of the control channel: quality, viewer visibility, the monitor choice
// and the quiet flag of the pong.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "screen/held_buttons.h"
#include "call/host_screen.h"
#include "call/session_internal.h"
#include "rtc/peer_configuration.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using profile::Quality;
using testing::Harness;

// A host with one approved operator whose control channel exists (on a connection that never
// meets a peer, so replies are lost, as a failed send is).
struct ControlHost : Harness {
  ControlHost() : Harness(true) {
    connection = rtc::PeerConnection::create(runtime->executor(), rtc::make_peer_configuration(json::array()), {});
    peer("op").approved_name = "상담원";
    PeerLink& l = link("op");
    l.connection = connection;
    l.input_channel = connection->create_data_channel("input-v1");
    l.stream = std::make_shared<PeerStream>();
    l.stream->selected = "DISPLAY1";
  }
  PeerStream& stream() { return *link("op").stream; }
  void message(const std::string& text) { run(handle_control_message(s(), "op", json::parse(text))); }

  rtc::PeerConnectionPtr connection;
};

TEST(ScreenControlTest, QualityAndVisibility) {
  ControlHost h;
  h.message(R"({"type":"quality","mode":"sharp"})");
  EXPECT_EQ(h.stream().quality, Quality::sharp);
  EXPECT_TRUE(h.stream().monitors_dirty);
  h.stream().monitors_dirty = false;
  for (const char* ignored : {R"({"type":"quality","mode":"Sharp"})", R"({"type":"quality","mode":3})",
                              R"({"type":"quality"})", R"({"type":"quality","mode":"sharp"})"}) {
    h.message(ignored);
    EXPECT_EQ(h.stream().quality, Quality::sharp) << ignored;
    EXPECT_FALSE(h.stream().monitors_dirty) << ignored;
  }
  h.message(R"({"type":"viewer-visibility","hidden":true})");
  EXPECT_TRUE(h.stream().hidden);
  h.message(R"({"type":"viewer-visibility","hidden":"false"})");
  EXPECT_TRUE(h.stream().hidden);
  h.message(R"({"type":"viewer-visibility","hidden":false})");
  EXPECT_FALSE(h.stream().hidden);

  // While the customer's own dialog is open the screen rows still count.
  h.s().local_dialog_open = true;
  h.message(R"({"type":"quality","mode":"eco"})");
  EXPECT_EQ(h.stream().quality, Quality::eco);
  h.message(R"({"type":"viewer-visibility","hidden":true})");
  EXPECT_FALSE(h.stream().hidden);

  // An operator that was not approved is not heard.
  h.s().local_dialog_open = false;
  h.peer("op").approved_name.reset();
  h.message(R"({"type":"quality","mode":"original"})");
  EXPECT_EQ(h.stream().quality, Quality::eco);
}

TEST(ScreenControlTest, SelectMonitor) {
  ControlHost h;
  h.stream().since = 5;
  h.stream().last_timestamp = 9;
  h.stream().unstamped_input = true;
  for (const char* ignored : {R"({"type":"select-monitor","id":"DISPLAY9"})", R"({"type":"select-monitor","id":2})",
                              R"({"type":"select-monitor","id":"DISPLAY1"})"}) {
    h.message(ignored);
    EXPECT_EQ(h.stream().selected, "DISPLAY1") << ignored;
    EXPECT_EQ(h.stream().since, 5u) << ignored;
    EXPECT_FALSE(h.stream().monitors_dirty) << ignored;
  }
  // The controller's held button is let go before its picture moves.
  h.s().control_holder = "op";
  h.s().support_drag = {true, 4, 5};
  screen::held_buttons() = 0x0004;
  h.message(R"({"type":"select-monitor","id":"DISPLAY2"})");
  EXPECT_EQ(h.stream().selected, "DISPLAY2");
  EXPECT_FALSE(h.stream().since || h.stream().last_timestamp || h.stream().unstamped_input);
  EXPECT_TRUE(h.stream().monitors_dirty);
  EXPECT_EQ(screen::held_buttons().load(), 0u);
  EXPECT_EQ(h.s().support_drag, SupportDrag{});
}

TEST(ScreenControlTest, QuietStreams) {
  ControlHost h;
  PeerStream& stream = h.stream();
  EXPECT_FALSE(stream_quiet(h.s(), stream, h.now));  // no profile yet
  stream.profile = StreamProfile{10, 367857, 0, false, false};
  EXPECT_FALSE(stream_quiet(h.s(), stream, h.now));  // no encoder under its key
  auto& encoder = h.s().display_encoders[stream_key("DISPLAY1", *stream.profile)];
  encoder = std::make_unique<screen::DisplayEncoder>();
  EXPECT_FALSE(stream_quiet(h.s(), stream, h.now));  // the picture never changed: unknown
  struct Case {
    const char* name;
    Clock::duration changed_ago;
    std::optional<Clock::duration> hold_in;
    bool refine;
    bool hidden;
    bool quiet;
  } cases[] = {
      {"still for 2 s", 2s, std::nullopt, false, false, true},
      {"changed 1.9 s ago", 1900ms, std::nullopt, false, false, false},
      {"a change in the future", -1s, std::nullopt, false, false, false},
      {"input keeps it lively", 5s, 1ms, false, false, false},
      {"an input hold that has passed", 5s, 0ms, false, false, true},
      {"a refine keyframe is scheduled", 5s, std::nullopt, true, false, false},
      {"a hidden viewer", 5s, std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    encoder->last_change = h.now - c.changed_ago;
    encoder->hold_until.reset();
    if (c.hold_in) encoder->hold_until = h.now + *c.hold_in;
    encoder->refine_due.reset();
    if (c.refine) encoder->refine_due = h.now + 1s;
    stream.hidden = c.hidden;
    EXPECT_EQ(stream_quiet(h.s(), stream, h.now), c.quiet) << c.name;
  }
}

}  // namespace
}  // namespace qb::call
