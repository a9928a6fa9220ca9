/*
 * Checks how encoded samples are written to an operator's track: the timestamps derived from
 * capture times, the markers left on the stream, the pause inside large key frames and the count
 * of slow writes. Delivery ties a fake track, a stream and a hand-driven clock together and runs
 * each delivery to its end before the test reads the results. The stream carries its markers and
 * counts from one delivery to the next, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "call/frame_delivery.h"
#include "call/session.h"
#include "screen_fakes.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using testing::delta_frame;
using testing::FakeTrack;
using testing::key_frame;

// A stream on a fake track, delivered with a clock that moves only when the test (or a write)
// moves it; its pauses are counted, not slept.
struct Delivery {
  // The clock's callbacks capture this, so a Delivery must stay where it was constructed.
  Delivery() {
    stream.track = track;
    clock.now = [this] { return now; };
    clock.sleep_until = [this](Clock::time_point until) -> Task<> {
      pauses.push_back(written());
      // A deadline that has already passed must not turn the clock back.
      now = std::max(now, until);
      co_return;
    };
  }
  std::size_t written() const { return track->written.size(); }
  void deliver(screen::Packets samples, Instant capture) {
    Runtime rt(1);
    // Blocks until the delivery ends, which keeps samples alive throughout and passes a write
    // error on to the caller.
    rt.block_on(deliver_samples(stream, samples, capture, clock));
  }

  std::shared_ptr<FakeTrack> track = std::make_shared<FakeTrack>();
  PeerStream stream;
  SessionClock clock;
  Instant now = Instant{} + 1000h;
  std::vector<std::size_t> pauses;  // packets written before each pause
};

TEST(FrameDeliveryTest, TimestampsFollowTheCaptureTimes) {
  // The clock runs at 90 ticks per millisecond: 33.3 ms gives 2997. The step is never below 1, so
  // 10 us (0.9 tick), equal times and a backward capture all give 1.
  EXPECT_EQ(timestamp_ticks(Instant{}, Instant{} + 33300us), 2997u);
  EXPECT_EQ(timestamp_ticks(Instant{}, Instant{}), 1u);
  EXPECT_EQ(timestamp_ticks(Instant{} + 5ms, Instant{}), 1u);  // a capture before the last one
  EXPECT_EQ(timestamp_ticks(Instant{}, Instant{} + 10us), 1u);
  EXPECT_EQ(timestamp_ticks(Instant{}, Instant{} + 1s), 90000u);

  Delivery d;
  const Instant t0 = d.now;
  d.deliver({delta_frame(10)}, t0);
  EXPECT_TRUE(d.track->advances.empty());  // the first frame keeps the starting timestamp
  d.deliver({delta_frame(10)}, t0 + 33300us);
  d.deliver({delta_frame(10), delta_frame(10)}, t0 + 66600us);  // two samples of one capture
  // The fake track starts at 1000, so the steps lead to 3997 and 6994. The second sample of the
  // same capture moves by the minimum of 1, which keeps its timestamp distinct.
  EXPECT_EQ(d.track->advances, (std::vector<std::uint32_t>{2997, 2997, 1}));
  EXPECT_EQ(d.track->timestamps(), (std::vector<std::uint32_t>{1000, 3997, 6994, 6995}));
}

// since holds the timestamp of the first frame of the current configuration and last_timestamp
// that of the newest. Each 10 ms step adds 900 ticks: 1000, 1900, 2800. monitors_dirty is raised
// only by a delivery that finds since empty.
TEST(FrameDeliveryTest, MarkersOfTheStream) {
  Delivery d;
  d.deliver({delta_frame(2500)}, d.now);  // three packets
  EXPECT_EQ(d.stream.since, 1000u);
  EXPECT_EQ(d.stream.last_timestamp, 1000u);
  EXPECT_TRUE(d.stream.monitors_dirty);

  d.stream.monitors_dirty = false;
  d.stream.keyframe_needed = true;
  d.deliver({delta_frame(10)}, d.now + 10ms);
  EXPECT_EQ(d.stream.since, 1000u);  // kept for later frames
  EXPECT_EQ(d.stream.last_timestamp, 1900u);
  EXPECT_FALSE(d.stream.monitors_dirty);
  EXPECT_FALSE(d.stream.keyframe_needed);

  d.stream.since.reset();  // a new configuration
  d.deliver({delta_frame(10)}, d.now + 20ms);
  EXPECT_EQ(d.stream.since, 2800u);
  EXPECT_TRUE(d.stream.monitors_dirty);
}

TEST(FrameDeliveryTest, AFailedWriteEndsDeliveryWithMarkersOfWhatWasWritten) {
  Delivery d;
  // The fake track takes 1000 bytes per packet, so this frame needs five and breaks off after two.
  // The markers are still set, because packets with that timestamp did go out.
  d.track->fail_after = 2;
  EXPECT_THROW(d.deliver({delta_frame(5000)}, d.now), Error);
  EXPECT_EQ(d.written(), 2u);
  EXPECT_EQ(d.stream.since, 1000u);
  EXPECT_EQ(d.stream.last_timestamp, 1000u);
}

TEST(FrameDeliveryTest, BurstKeyframeRecognition) {
  // A burst key frame needs more than 48 packets as well as a recognizable key frame header; one
  // changed header byte is enough to lose it.
  EXPECT_TRUE(is_burst_keyframe(key_frame(60000), 49));
  EXPECT_FALSE(is_burst_keyframe(key_frame(60000), 48));
  EXPECT_FALSE(is_burst_keyframe(delta_frame(60000), 60));
  auto no_start_code = key_frame(60000);
  no_start_code[4] = 0x02;
  EXPECT_FALSE(is_burst_keyframe(no_start_code, 60));
  EXPECT_FALSE(is_burst_keyframe(std::vector<std::uint8_t>(key_frame(9)), 60));  // shorter than a key frame header

  struct Case {
    bool burst;
    std::size_t index;
    std::chrono::nanoseconds elapsed;
    // A pause is due before every 40th packet except the first, and only while less than 6 ms of
    // the frame have passed.
    bool pause;
  } cases[] = {{true, 40, 5999us, true},  {true, 40, 6ms, false}, {true, 0, 0ns, false},
               {true, 39, 0ns, false},    {true, 80, 1ms, true},  {false, 40, 0ns, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(burst_pause_due(c.burst, c.index, c.elapsed), c.pause) << c.index << " " << c.elapsed.count();
  }
}

TEST(FrameDeliveryTest, LargeKeyframesPauseOnlyAtTheStartOfTheFrame) {
  Delivery sixty;
  sixty.deliver({key_frame(60 * 1000)}, sixty.now);
  EXPECT_EQ(sixty.written(), 60u);
  EXPECT_EQ(sixty.pauses, (std::vector<std::size_t>{40}));

  Delivery late;  // the writes take 0.2 ms each: packet 40 comes 8 ms into the frame
  late.track->on_write = [&] { late.now += 200us; };
  late.deliver({key_frame(60 * 1000)}, late.now);
  EXPECT_TRUE(late.pauses.empty());

  Delivery small;
  // 48 packets go past index 40 but stay within the burst limit, so there is no pause.
  small.deliver({key_frame(48 * 1000)}, small.now);
  EXPECT_EQ(small.written(), 48u);
  EXPECT_TRUE(small.pauses.empty());

  Delivery delta;
  delta.deliver({delta_frame(90 * 1000)}, delta.now);
  EXPECT_TRUE(delta.pauses.empty());
}

TEST(FrameDeliveryTest, SlowWritesMarkTheOperatorAsStruggling) {
  const Instant now = Instant{} + 1000h;
  auto run = [&](std::vector<bool> slow) {
    PeerStream s;
    // Exactly 35 ms still counts as fast; one nanosecond more is slow.
    for (bool one : slow) note_frame_write(s, one ? 35000001ns : 35ms, now);
    return s;
  };
  PeerStream three = run({true, true, true});
  EXPECT_EQ(three.slow_writes, 3);
  EXPECT_EQ(three.slow_until(), now + 4s);

  PeerStream mixed = run({true, false, true, true});
  // A fast write resets the count: 1, 0, 1, 2. Three in a row are needed before slow_until is set.
  EXPECT_EQ(mixed.slow_writes, 2);
  EXPECT_FALSE(mixed.slow_until());

  PeerStream recovered = run({false, false});
  EXPECT_EQ(recovered.slow_writes, 0);

  PeerStream many = run(std::vector<bool>(300, true));
  // The count stops at 255 instead of wrapping.
  EXPECT_EQ(many.slow_writes, 255);

  Delivery d;  // each write takes 12 ms: one frame of three packets is a slow write
  // Three packets take 36 ms, just over the limit. The 4 s run from the end of the last write.
  d.track->on_write = [&] { d.now += 12ms; };
  for (int i = 0; i < 3; ++i) d.deliver({delta_frame(2500)}, d.now);
  EXPECT_EQ(d.stream.slow_writes, 3);
  EXPECT_EQ(d.stream.slow_until(), d.now + 4s);
}

}  // namespace
}  // namespace qb::call
