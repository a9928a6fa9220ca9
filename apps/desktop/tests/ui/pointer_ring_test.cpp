/*
 * Checks the two pure functions behind the pointer ring, one placing it around a point at a given
 * DPI and the other deciding when it goes. Both take plain values, so no window or clock is
 * needed.
 */
#include <gtest/gtest.h>

#include "ui/pointer_ring.h"

namespace qb::ui {
namespace {

using namespace std::chrono_literals;

// The square is centred on the point: at 96 DPI its side is 42, so 500 - 21 = 479. The inner edges
// stay 4 from each side at all these DPIs.
TEST(PointerRingTest, GeometryAtEveryDpi) {
  struct Case {
    std::uint32_t dpi;
    std::int32_t x, y;
    PointerRingGeometry expected;
  } cases[] = {
      {96, 500, 300, {479, 279, 42, 4, 4, 38, 38}},
      {120, 500, 300, {474, 274, 52, 4, 4, 48, 48}},
      {144, 500, 300, {468, 268, 64, 4, 4, 60, 60}},
      {192, 500, 300, {458, 258, 84, 4, 4, 80, 80}},
      // A monitor left of and above the primary one.
      {96, -700, -20, {-721, -41, 42, 4, 4, 38, 38}},
      {144, -1, 0, {-33, -32, 64, 4, 4, 60, 60}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pointer_ring_geometry(c.x, c.y, c.dpi), c.expected) << c.dpi << " DPI at " << c.x << "," << c.y;
  }
}

// The limit itself counts as expired, hence 1999 and 2000 ms; a pause or an ended session
// overrides even a young age.
TEST(PointerRingTest, GoesAfterTwoWholeSecondsOrWithThePauseOrTheSession) {
  struct Case {
    std::chrono::steady_clock::duration age;
    bool paused, session, expired;
  } cases[] = {
      {0ms, false, true, false},
      {1999ms, false, true, false},
      {2000ms, false, true, true},
      {2150ms, false, true, true},
      {100ms, true, true, true},
      {100ms, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pointer_ring_expired(c.age, c.paused, c.session), c.expired)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.age).count() << " ms, paused " << c.paused
        << ", session " << c.session;
  }
}

}  // namespace
}  // namespace qb::ui
