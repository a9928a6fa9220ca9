/*
 * Checks the monitor code with made-up records: the sort order, the fixed list that
 * list_monitors(true) returns, the ids made from device names, and the smallest size that is
 * listed.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "screen/monitors.h"

namespace qb::screen {
namespace {

std::vector<std::string> ids(const std::vector<Monitor>& monitors) {
  std::vector<std::string> out;
  for (const auto& m : monitors) out.push_back(m.id);
  return out;
}

TEST(MonitorsTest, PrimaryFirstThenIdBytesStable) {
  std::vector<Monitor> list{{"DISPLAY10", 10, 10, 0, 0, false}, {"DISPLAY2", 10, 10, 0, 0, true},
                            {"DISPLAY1", 10, 10, 1, 0, false}, {"DISPLAY1", 10, 10, 2, 0, false}};
  // The primary comes first whatever its id; DISPLAY1 then precedes DISPLAY10 because it is a
  // prefix of it.
  sort_monitors(list);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"DISPLAY2", "DISPLAY1", "DISPLAY1", "DISPLAY10"}));
  EXPECT_EQ(list[1].left, 1);  // equal ids keep their enumeration order
  EXPECT_EQ(list[2].left, 2);
}

TEST(MonitorsTest, FixtureListIsTheFixedPair) {
  const auto list = list_monitors(true);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Monitor{"DISPLAY1", 320, 180, 0, 0, true}));
  // Covers negative origins: 180 wide from -180, it ends at x 0, where the first monitor begins.
  EXPECT_EQ(list[1], (Monitor{"DISPLAY2", 180, 320, -180, -70, false}));
}

TEST(MonitorsTest, DeviceNameLosesLeadingPrefixesAndStopsAtNul) {
  // Prefixes go only from the front, however many are stacked, and an unpaired surrogate becomes
  // U+FFFD (EF BF BD). The NUL case passes its length, 17, because a bare literal would end at the
  // NUL.
  struct Case {
    std::u16string device;
    std::string id;
  } cases[] = {{u"\\\\.\\DISPLAY1", "DISPLAY1"},
               {u"\\\\.\\\\\\.\\DISPLAY2", "DISPLAY2"},
               {std::u16string(u"\\\\.\\DISPLAY3\0junk", 17), "DISPLAY3"},
               {u"DISPLAY\\\\.\\4", "DISPLAY\\\\.\\4"},
               {std::u16string{u'A', char16_t(0xD800), u'B'}, "A\xEF\xBF\xBD" "B"}};
  for (const auto& c : cases) EXPECT_EQ(monitor_id_from_device(c.device), c.id);
}

TEST(MonitorsTest, MonitorsBelowTwoPixelsAreNotListed) {
  EXPECT_FALSE(monitor_listed(std::nullopt));
  // One side below 2 is enough for refusal, even on the primary.
  EXPECT_FALSE(monitor_listed(Monitor{"A", 1, 100, 0, 0, true}));
  EXPECT_FALSE(monitor_listed(Monitor{"A", 100, 1, 0, 0, true}));
  EXPECT_TRUE(monitor_listed(Monitor{"A", 2, 2, 0, 0, false}));
}

}  // namespace
}  // namespace qb::screen
