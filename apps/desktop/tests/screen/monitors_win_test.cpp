/*
 * Runs list_monitors(false) and monitor_unchanged against each other: a record just listed must
 * count as unchanged, and a copy with one field altered must not.
 */
#include <gtest/gtest.h>

#include "screen/monitors.h"
#include "screen/monitors_win.h"

namespace qb::screen {
namespace {

TEST(MonitorsWinTest, SystemListIsSortedAndEachMonitorIsUnchanged) {
  const std::vector<Monitor> monitors = list_monitors(false);
  // Calling front() on an empty vector is undefined, so an empty list has to end the test here.
  ASSERT_FALSE(monitors.empty());
  EXPECT_TRUE(monitors.front().primary);
  for (const Monitor& m : monitors) {
    EXPECT_FALSE(m.id.empty());
    EXPECT_FALSE(m.id.starts_with("\\\\.\\")) << m.id;
    EXPECT_GE(m.width, 2);
    EXPECT_GE(m.height, 2);
    EXPECT_TRUE(monitor_unchanged(m)) << m.id;
  }
}

TEST(MonitorsWinTest, ChangedRecordIsNotUnchanged) {
  // On an empty list at(0) throws, which fails the test.
  const Monitor primary = list_monitors(false).at(0);
  struct Change {
    const char* what;
    void (*apply)(Monitor&);
  } changes[] = {{"width", [](Monitor& m) { m.width += 1; }},
                 {"primary", [](Monitor& m) { m.primary = !m.primary; }},
                 {"id", [](Monitor& m) { m.id += "X"; }},
                 {"origin", [](Monitor& m) { m.left -= 100000; }}};
  for (const auto& c : changes) {
    // Starts from a fresh copy each time, so each altered field must be noticed on its own.
    Monitor changed = primary;
    c.apply(changed);
    EXPECT_FALSE(monitor_unchanged(changed)) << c.what;
  }
}

}  // namespace
}  // namespace qb::screen
