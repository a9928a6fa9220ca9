/*
 * Pins how a stream's state reacts to monitor changes and what text the monitors message carries.
 * Every stream starts from fixed values, goes through one call of the code under test, and is then
 * compared field by field or as exact JSON. No connection or real display is involved, since the
 * monitor lists are plain values built here.
 */
#include <gtest/gtest.h>

#include "call/peer_stream.h"

namespace qb::call {
namespace {

using profile::Quality;

const Monitor kOne{"DISPLAY1", 1920, 1080, 0, 0, true};
const Monitor kTwo{"DISPLAY2", 1280, 1024, 1920, 0, false};

// Sets all three picture marks to non-zero values, so that a restart shows up as their being
// cleared.
PeerStream watching(const std::string& id) {
  PeerStream s;
  s.selected = id;
  s.since = 7;
  s.last_timestamp = 9;
  s.unstamped_input = true;
  return s;
}

TEST(PeerStreamTest, ReselectionAfterAMonitorChange) {
  struct Case {
    const char* name;
    std::vector<Monitor> after;
    std::string watched;
    std::string selected;
    bool restarts;
  };
  Monitor resized = kTwo;
  resized.width = 1600;
  Monitor moved = kOne;
  moved.left = -1920;
  // A lost selection falls to the first monitor left, primary or not: without DISPLAY1 it becomes
  // DISPLAY2, and with an empty list it becomes an empty string.
  const Case cases[] = {
      {"another monitor changed", {kOne, resized}, "DISPLAY1", "DISPLAY1", false},
      {"the watched monitor changed size", {kOne, resized}, "DISPLAY2", "DISPLAY2", true},
      {"the watched monitor moved", {moved, kTwo}, "DISPLAY1", "DISPLAY1", true},
      {"the watched monitor was unplugged", {kTwo}, "DISPLAY1", "DISPLAY2", true},
      {"every monitor is gone", {}, "DISPLAY1", "", true},
      {"a selection the host never had", {kOne, kTwo}, "DISPLAY9", "DISPLAY1", true},
  };
  for (const Case& c : cases) {
    PeerStream s = watching(c.watched);
    reselect_monitor(s, {kOne, kTwo}, c.after);
    EXPECT_EQ(s.selected, c.selected) << c.name;
    // The message is due in every row, even where the watched picture goes on undisturbed.
    EXPECT_TRUE(s.monitors_dirty) << c.name;
    // The left side is true only when all three marks are cleared.
    EXPECT_EQ(!s.since && !s.last_timestamp && !s.unstamped_input, c.restarts) << c.name;
  }
}

TEST(PeerStreamTest, SelectingAMonitorRestartsThePicture) {
  PeerStream s = watching("DISPLAY1");
  select_peer_monitor(s, "DISPLAY2");
  EXPECT_EQ(s.selected, "DISPLAY2");
  EXPECT_FALSE(s.since || s.last_timestamp || s.unstamped_input);
  EXPECT_TRUE(s.monitors_dirty);
}

TEST(PeerStreamTest, MonitorsMessageText) {
  const std::vector<Monitor> one = {kOne};
  MonitorsContext context;
  // The context holds a pointer, so the list must outlive each call that reads it.
  context.monitors = &one;
  context.one_step = true;
  context.support_minimized = 0;
  PeerStream s;
  s.selected = "DISPLAY1";
  EXPECT_EQ(monitors_message(s, context),
            R"({"console":false,"items":[{"height":1080,"id":"DISPLAY1","primary":true,"width":1920}],"oneStep":true,)"
            R"("paused":false,"quality":"eco","selected":"DISPLAY1","sharp":false,"since":null,"supportMinimized":false,)"
            R"("tools":true,"type":"monitors","video":null})");

  const std::vector<Monitor> two = {kOne, kTwo};
  context.monitors = &two;
  context.paused = true;
  context.one_step = false;
  context.console = true;
  context.support_minimized = 1;
  context.video_size = screen::EncodeSize{1280, 720};
  s.quality = Quality::original;
  // The largest 32-bit value must print unsigned, not as -1.
  s.since = 4294967295u;
  // The bitrate is cut to whole kilobits, not rounded: 14000999 gives 14000. Width and height come
  // from the context's video size.
  s.profile = StreamProfile{30, 14000999, 3, true, false};
  EXPECT_EQ(monitors_message(s, context),
            R"({"console":true,"items":[{"height":1080,"id":"DISPLAY1","primary":true,"width":1920},)"
            R"({"height":1024,"id":"DISPLAY2","primary":false,"width":1280}],"oneStep":false,"paused":true,)"
            R"("quality":"original","selected":"DISPLAY1","sharp":true,"since":4294967295,"supportMinimized":true,)"
            R"("tools":true,"type":"monitors","video":{"fps":30,"height":720,"kbps":14000,"width":1280}})");

  // Without an encoder under the stream's key there is no video yet; an empty list reads as one.
  const std::vector<Monitor> none;
  context.monitors = &none;
  context.video_size.reset();
  // Neither 0 nor 1, so the message says null rather than false or true.
  context.support_minimized = 2;
  s.selected.clear();
  // A value outside the enum reads as "eco" with sharp false, although the profile is unchanged:
  // the flag follows the quality.
  s.quality = static_cast<Quality>(7);
  EXPECT_EQ(monitors_message(s, context),
            R"({"console":true,"items":[],"oneStep":false,"paused":true,"quality":"eco","selected":"",)"
            R"("sharp":false,"since":4294967295,"supportMinimized":null,"tools":true,"type":"monitors","video":null})");
  s.quality = Quality::sharp;
  EXPECT_NE(monitors_message(s, context).find(R"("quality":"sharp","selected":"","sharp":true)"), std::string::npos);
}

}  // namespace
}  // namespace qb::call
