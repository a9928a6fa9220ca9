/*
 * Checks how a viewer's stream settings are chosen and when a change of them restarts the picture.
 * choose_stream_profile works on its inputs alone, so a table of cases covers quality, loss,
 * economy, viewer count and the controller's role. stream_profile gathers those inputs from the
 * session and the peer's stream, stores the result there and marks what has to be sent again. It
 * can also name the stream that goes first, through the priority argument.
 */
#include <gtest/gtest.h>

#include "call/stream_profile.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using profile::Quality;
using testing::Harness;

// The name matches the selected screen of the streams in the later tests; the cases differ just in
// size.
Monitor screen_of(std::int32_t w, std::int32_t h) { return Monitor{"DISPLAY1", w, h, 0, 0, true}; }

TEST(StreamProfileTest, SizeEstimateMeetsThePresetReferences) {
  EXPECT_EQ(size_estimate(1280 * 720), 2800000u);
  EXPECT_EQ(size_estimate(1920 * 1080), 4500000u);
  EXPECT_EQ(size_estimate(2560 * 1440), 8000000u);
  EXPECT_EQ(size_estimate(3840 * 2160), 14000000u);
  // With no pixels the estimate is 500000, and from there it rises to 2800000 at 1280 x 720. Small
  // screens therefore keep a usable base rate instead of going to zero.
  EXPECT_EQ(size_estimate(0), 500000u);
}

TEST(StreamProfileTest, RowsCapsAndViewers) {
  struct Case {
    const char* name;
    ProfileInputs in;
    StreamProfile want;  // fps, bitrate, preset, refine, constant_rate
  };
  // Starts a case with one viewer who is not the controller. The blocks below change single inputs
  // on top of that, so each shows the effect of those inputs.
  auto in = [](Quality q, std::uint64_t loss, Monitor m) {
    ProfileInputs p;
    p.quality = q;
    p.loss = loss;
    p.viewers = 1;
    p.monitor = m;
    return p;
  };
  const Monitor uhd = screen_of(3840, 2160), fhd = screen_of(1920, 1080), small = screen_of(320, 180);
  // Where the screen is smaller than the preset's reference, the bitrate follows the screen:
  // original gives 14000000 on 4K but 4500000 on 1080p. Loss lowers the frame rate and bitrate in
  // steps, and from a level that depends on the quality the reduced row applies: 3 for automatic,
  // 5 for sharp. Original goes down through lower presets instead, from 3 to 2 at loss 3 and to 1
  // at loss 4.
  std::vector<Case> cases = {
      {"original on 4K", in(Quality::original, 0, uhd), {30, 14000000, 3, true, false}},
      {"original on 1080p is never upscaled", in(Quality::original, 0, fhd), {30, 4500000, 3, true, false}},
      {"eco on 1080p", in(Quality::eco, 0, fhd), {10, 1600000, 0, false, false}},
      {"eco at loss 1", in(Quality::eco, 1, fhd), {6, 1600000, 0, false, false}},
      {"eco at loss 2", in(Quality::eco, 2, fhd), {6, 1000000, 0, false, false}},
      {"eco at loss 4", in(Quality::eco, 4, fhd), {6, 700000, 0, false, false}},
      {"auto at loss 1", in(Quality::automatic, 1, fhd), {13, 4500000, 1, true, false}},
      {"auto at loss 3 is reduced", in(Quality::automatic, 3, fhd), {10, 700000, 0, false, false}},
      {"sharp at loss 3", in(Quality::sharp, 3, fhd), {10, 1800000, 1, false, false}},
      {"sharp at loss 4", in(Quality::sharp, 4, fhd), {10, 1800000, 1, false, false}},
      {"sharp at loss 5 is reduced", in(Quality::sharp, 5, fhd), {10, 700000, 0, false, false}},
      {"original at loss 3", in(Quality::original, 3, uhd), {10, 4000000, 2, false, false}},
      {"original at loss 4", in(Quality::original, 4, uhd), {10, 1800000, 1, false, false}},
      {"original at loss 2", in(Quality::original, 2, uhd), {15, 9000000, 3, false, false}},
      // 320x180 under preset 0: (500000 + 57600 x 2300000 / 921600) x 4 / 7 = 367857.
      {"eco on a small monitor gets a smaller bitrate", in(Quality::eco, 0, small), {10, 367857, 0, false, false}},
  };
  {
    Case c{"the console host treats original as auto", in(Quality::original, 0, fhd), {20, 4500000, 1, true, false}};
    // On a console host original gives the automatic row, here 20 frames instead of 30.
    c.in.console_host = true;
    cases.push_back(c);
  }
  {
    Case c{"the console host at loss 3", in(Quality::sharp, 3, fhd), {10, 700000, 0, false, false}};
    c.in.console_host = true;
    cases.push_back(c);
  }
  {
    Case c{"economy: loss 2 counts as 0, a viewer gets the economy cap", in(Quality::sharp, 2, uhd),
           {6, 420000, 2, false, true}};
    // Economy ignores loss 2 for the row but not for refine, which stays false here and is true
    // for the controller in the next case.
    c.in.economy = true;
    c.in.viewers = 2;
    cases.push_back(c);
  }
  {
    Case c{"economy: the controller gets the controller cap", in(Quality::sharp, 2, uhd), {25, 2240000, 2, true, true}};
    c.in.economy = true;
    c.in.viewers = 2;
    c.in.controller = true;
    cases.push_back(c);
  }
  {
    Case c{"economy: heavy loss still counts", in(Quality::eco, 3, fhd), {6, 420000, 0, false, true}};
    // The economy cap is a fixed limit, not a share: the reduced row's 700000 comes down to
    // 420000, the same value that the sharp row ends with above. Loss 3 still decides the preset,
    // which is 0.
    c.in.economy = true;
    c.in.viewers = 2;
    cases.push_back(c);
  }
  {
    Case c{"a hidden viewer", in(Quality::original, 0, uhd), {1, 180000, 0, false, false}};
    // Hidden wins over economy and over the number of viewers: one frame, a low bitrate, and
    // constant_rate off although economy would turn it on.
    c.in.hidden = true;
    c.in.economy = true;
    c.in.viewers = 3;
    cases.push_back(c);
  }
  {
    Case c{"three viewers, auto: the controller", in(Quality::automatic, 0, fhd), {20, 3600000, 1, true, true}};
    // With three viewers on automatic the controller gets 80 % of 4500000, which is 3600000, and
    // keeps 20 frames. Another viewer gets 15 %, which is 675000, and 8 frames.
    c.in.viewers = 3;
    c.in.controller = true;
    cases.push_back(c);
  }
  {
    Case c{"three viewers, auto: another viewer", in(Quality::automatic, 0, fhd), {8, 675000, 1, true, true}};
    c.in.viewers = 3;
    cases.push_back(c);
  }
  {
    // A tiny monitor's bitrate is so low that 15 % of it falls below the 160000 floor.
    Case c{"three viewers, auto: the floor of 160000", in(Quality::automatic, 2, screen_of(64, 64)), {}};
    c.in.viewers = 3;
    // 64 x 64 pixels give an estimate of about 510222, so scaled is about 340148 and 15 % of it
    // about 51022. The floor lifts that to 160000, and the outer min keeps the floor from
    // exceeding the scaled bitrate itself.
    const std::uint64_t scaled = 3000000 * size_estimate(64 * 64) / 4500000;
    c.want = {8, std::min(scaled, std::max<std::uint64_t>(scaled * 3 / 20, 160000)), 1, false, true};
    cases.push_back(c);
  }
  {
    Case c{"three viewers, sharp: another viewer", in(Quality::sharp, 0, uhd), {15, 6400000, 2, true, false}};
    // Sharp shares less strictly than automatic: the other viewer keeps 80 % of 8000000, which is
    // 6400000, and constant_rate stays off.
    c.in.viewers = 3;
    cases.push_back(c);
  }
  {
    Case c{"three viewers, sharp: the controller keeps its values", in(Quality::sharp, 0, uhd), {25, 8000000, 2, true, false}};
    c.in.viewers = 3;
    c.in.controller = true;
    cases.push_back(c);
  }
  {
    Case c{"two viewers: the other viewer", in(Quality::original, 0, uhd), {15, 12600000, 3, true, false}};
    // With two viewers the other one keeps 90 % of 14000000, which is 12600000, at half the frame
    // rate.
    c.in.viewers = 2;
    cases.push_back(c);
  }
  {
    Case c{"two viewers: the controller is untouched", in(Quality::original, 0, uhd), {30, 14000000, 3, true, false}};
    c.in.viewers = 2;
    c.in.controller = true;
    cases.push_back(c);
  }
  {
    Case c{"auto controller with a lagging decoder", in(Quality::automatic, 0, fhd), {15, 1600000, 0, true, false}};
    c.in.controller = true;
    // A delay of 4 moves the controller to preset 0 and its 1600000, but refine stays on, unlike
    // in the eco row with the same bitrate.
    c.in.delay = 4;
    cases.push_back(c);
  }
  {
    Case c{"auto controller at loss 1", in(Quality::automatic, 1, fhd), {20, 3000000, 1, true, false}};
    // At loss 1 the controller keeps 20 frames and gives up bitrate, 3000000 instead of 4500000; a
    // plain viewer on automatic does the reverse and drops to 13 frames at 4500000.
    c.in.controller = true;
    cases.push_back(c);
  }
  {
    Case c{"auto controller at loss 2", in(Quality::automatic, 2, fhd), {20, 2000000, 1, false, false}};
    c.in.controller = true;
    cases.push_back(c);
  }
  {
    Case c{"auto controller at loss 3 keeps the reduced row", in(Quality::automatic, 3, fhd), {10, 700000, 0, false, false}};
    c.in.controller = true;
    // The reduced row is final for the controller as well: a delay that would otherwise change the
    // settings has no effect at loss 3.
    c.in.delay = 6;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(choose_stream_profile(c.in), c.want) << c.name;
  }
}

TEST(StreamProfileTest, TransferHoldDecision) {
  struct Case {
    bool economy;
    std::uint64_t loss;
    bool slow;
    std::size_t viewers;
    // Three results, not two: no value for one or two viewers without trouble, an explicit false
    // for three, and true as soon as economy, loss or slowness comes in. A caller must not treat a
    // missing value as false.
    std::optional<bool> hold;
  } cases[] = {
      {false, 0, false, 1, std::nullopt}, {false, 0, false, 2, std::nullopt}, {false, 0, false, 3, false},
      {false, 0, true, 1, true},          {false, 1, false, 1, true},         {true, 0, false, 2, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transfer_hold(c.economy, c.loss, c.slow, c.viewers), c.hold)
        << c.economy << " " << c.loss << " " << c.slow << " " << c.viewers;
  }
}

// The stored profile: a new preset or a switch to or from the hidden rate restarts the picture;
// any change forces a keyframe and a new "monitors".
TEST(StreamProfileTest, StoringAChangedProfile) {
  Harness h(true);
  PeerStream stream;
  stream.selected = "DISPLAY1";
  // The loss level comes from this feedback object, which the test later raises to 1.
  stream.rtcp = std::make_shared<rtc::SenderFeedback>();
  const Monitor m = screen_of(1920, 1080);
  std::optional<StreamKey> priority;
  // Puts known values into the fields before each call, so that the checks after it show what this
  // one call changed. A since that is still 5 means that the picture was not restarted.
  auto round = [&] {
    stream.since = 5;
    stream.last_timestamp = 9;
    stream.keyframe_needed = false;
    stream.monitors_dirty = false;
    return stream_profile(h.s(), "op", stream, m, 1, false, priority);
  };
  stream.quality = Quality::automatic;
  // With no profile stored yet, the first result counts as a change and restarts the picture.
  EXPECT_EQ(round().preset, 1);
  EXPECT_FALSE(stream.since);
  EXPECT_TRUE(stream.keyframe_needed && stream.monitors_dirty);

  round();  // unchanged: nothing happens
  EXPECT_EQ(stream.since, 5u);
  EXPECT_FALSE(stream.keyframe_needed || stream.monitors_dirty);

  stream.rtcp->loss_step = 1;  // same preset, other rate: a keyframe, the picture goes on
  EXPECT_EQ(round().fps, 13u);
  EXPECT_EQ(stream.since, 5u);
  EXPECT_TRUE(stream.keyframe_needed && stream.monitors_dirty);

  stream.hidden = true;
  EXPECT_EQ(round().fps, 1u);
  EXPECT_FALSE(stream.since);
  stream.hidden = false;
  round();
  EXPECT_FALSE(stream.since);  // visible again: waits for a keyframe of the new configuration
  // Still 13 and not 20, because the loss level of 1 was never taken back.
  EXPECT_EQ(stream.profile->fps, 13u);
  // The peer does not hold control, so none of the calls asked for priority.
  EXPECT_FALSE(priority);
}

TEST(StreamProfileTest, FreshControllerAmongThreeGetsPriority) {
  Harness h(true);
  PeerStream stream;
  stream.selected = "DISPLAY1";
  const Monitor m = screen_of(1920, 1080);
  // Priority needs the holder of control, a time limit that has not passed and a session that is
  // not paused. The checks below take these away one at a time.
  h.s().control_holder = "op";
  h.s().controller_priority_until = h.now + 1s;
  std::optional<StreamKey> priority;
  const StreamProfile p = stream_profile(h.s(), "op", stream, m, 3, false, priority);
  // The key is built from the screen and the returned profile, so priority goes to this exact
  // encoding and not to the peer.
  EXPECT_EQ(priority, stream_key("DISPLAY1", p));

  priority.reset();
  // The limit itself is already too late: now is equal to controller_priority_until here, and no
  // priority is given.
  h.advance(1s);  // the priority has lapsed
  stream_profile(h.s(), "op", stream, m, 3, false, priority);
  EXPECT_FALSE(priority);
  // Renewed so that the pause is the one reason left for having no priority.
  h.s().controller_priority_until = h.now + 1s;
  h.s().paused = true;
  stream_profile(h.s(), "op", stream, m, 3, false, priority);
  EXPECT_FALSE(priority);
  h.s().paused = false;
  // The time limit still runs and the pause is over, so what rules this call out is that other
  // does not hold control.
  stream_profile(h.s(), "other", stream, m, 3, false, priority);
  EXPECT_FALSE(priority);
}

}  // namespace
}  // namespace qb::call
