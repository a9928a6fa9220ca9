/*
 * Checks how the state of a call session is turned into a SessionSnapshot, a plain value that can
 * be compared to find out whether the display has to change. The tests mostly write session fields
 * directly, without signaling, take a snapshot and look at its rows, texts and countdowns. Two
 * snapshots are equal when nothing visible differs, so time has to be rounded to shown seconds
 * before it enters the comparison.
 */
#include <gtest/gtest.h>

#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

std::vector<std::string> row_ids(const SessionSnapshot& snap) {
  std::vector<std::string> ids;
  for (const auto& row : snap.rows) ids.push_back(row.id);
  return ids;
}

// Ids are compared as text, not as numbers: "10" comes before "9" because '1' is less than '9',
// and "a" comes before "ab" because a prefix sorts first.
TEST(SnapshotTest, RowsAreOrderedByIdBytes) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> ordered;
  } cases[] = {{{"b", "a", "ab"}, {"a", "ab", "b"}}, {{"9", "10"}, {"10", "9"}}, {{"x"}, {"x"}}};
  for (const auto& c : cases) {
    std::vector<SnapshotRow> rows;
    for (const auto& id : c.ids) rows.push_back(SnapshotRow{.id = id});
    order_rows(rows);
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ordered);
  }
}

// Rounding up keeps a running countdown at 1 until no time is left: 1 ms still shows 1, and 0 or a
// negative rest shows 0.
TEST(SnapshotTest, SecondsLeftRoundUp) {
  struct Case {
    std::int64_t ms;
    std::uint64_t seconds;
  } cases[] = {{1200, 2}, {1000, 1}, {1, 1}, {0, 0}, {-500, 0}, {90000, 90}};
  for (const auto& c : cases) EXPECT_EQ(seconds_left(c.ms), c.seconds) << c.ms;
}

TEST(SnapshotTest, RequestsAndReadyPeersShareOneSortedList) {
  Harness h(true);
  h.peer("b2").request_name = "나";
  h.peer("b2").request_deadline = h.now - 5s;  // past but still pending
  h.peer("a").request_name = "가";
  h.peer("b").ready = true;
  h.peer("b").approved_name = "다";
  // This wait counts up and is rounded down, so 2500 ms show as 2, whereas a countdown would round
  // up to 3.
  h.peer("b").awaiting_media = h.now - 2500ms;
  h.peer("c").ready = true;  // never approved
  const SessionSnapshot snap = snapshot_session(h.s());
  EXPECT_EQ(row_ids(snap), (std::vector<std::string>{"a", "b", "b2", "c"}));
  EXPECT_TRUE(snap.rows[0].is_request);
  EXPECT_FALSE(snap.rows[0].request_wait);
  // Comparing with 0u also requires the value to be present. A deadline in the past gives 0, while
  // the request of a, which has no deadline, gives no value at all.
  EXPECT_EQ(snap.rows[2].request_wait, 0u);
  EXPECT_EQ(snap.rows[1].name, "다");
  EXPECT_EQ(snap.rows[1].media_wait, 2u);
  EXPECT_EQ(snap.rows[3].name, "고객 PC");
  EXPECT_FALSE(snap.rows[3].media_wait);
}

// A shown id is D- and 24 hex digits; 23 digits or an x among them leave it out. The operator's
// ready handler is stricter about case, so both rules have to be kept in mind when one changes.
TEST(SnapshotTest, TargetPcIdAcceptsEitherCase) {
  struct Case {
    const char* device;
    bool shown;
  } cases[] = {{"D-0123456789ABCDEF01234567", true},
               {"D-0123456789abcdef01234567", true},
               {"D-0123456789abcdef0123456", false},
               {"D-0123456789abcdef0123456x", false},
               {"고정 ID 미제공", false}};
  for (const auto& c : cases) {
    Harness h(false);
    h.s().connected_target = PeerInfo{c.device, "PC"};
    EXPECT_EQ(snapshot_session(h.s()).target_pc_id.has_value(), c.shown) << c.device;
  }
}

TEST(SnapshotTest, UnchangedSessionComparesEqualAndCountdownsChangeIt) {
  Harness h(true);
  h.s().invite_expiry = h.now + 10s;
  h.peer("a").request_name = "가";
  h.peer("b").request_name = "나";
  const SessionSnapshot first = snapshot_session(h.s());
  EXPECT_EQ(first, snapshot_session(h.s()));
  // After 500 ms there are 9.5 s left, which round up to the same 10. The next 500 ms leave 9 s,
  // and the snapshot differs.
  h.advance(500ms);
  EXPECT_EQ(first, snapshot_session(h.s()));  // still 10 seconds shown
  h.advance(500ms);
  EXPECT_NE(first, snapshot_session(h.s()));
}

TEST(SnapshotTest, EveryVisibleChangeIsAChange) {
  Harness h(true);
  const SessionSnapshot base = snapshot_session(h.s());
  using Change = void (*)(Session&);
  const Change changes[] = {
      [](Session& s) { s.status = "x"; },
      [](Session& s) { s.access_code = "12345678"; },
      [](Session& s) { s.paused = true; },
      [](Session& s) { s.clipboard_off = true; },
      [](Session& s) { s.signaling_delayed = true; },
      [](Session& s) { s.stable = true; },
      [](Session& s) { s.others.emplace_back("a", "b"); },
      [](Session& s) { s.diagnostics.text = "rtt"; },
      [](Session& s) { s.reconnecting = true; },
      [](Session& s) { s.participants["a"].request_name = ""; },
      [](Session& s) { s.console_host = true; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    Harness changed(true);
    changes[i](changed.s());
    // Both harnesses get the same time, so that a difference can come just from the change under
    // test.
    changed.now = h.now;
    EXPECT_NE(base, snapshot_session(changed.s())) << i;
  }
}

TEST(SnapshotTest, ReconnectingNoticeWinsOverStatus) {
  Harness h(false);
  h.s().status = "상태";
  // Path 2 is shown as relayed. While reconnecting, the flag is off although the path is still 2.
  h.s().diagnostics.path = 2;
  EXPECT_TRUE(snapshot_session(h.s()).relayed);
  h.s().reconnecting = true;
  const SessionSnapshot snap = snapshot_session(h.s());
  EXPECT_EQ(snap.notice, "회선이 끊겨 재연결 중입니다.");
  EXPECT_FALSE(snap.relayed);
}

TEST(SnapshotTest, ContactLabelComparesByIdentityOrTexts) {
  Harness h(false);
  h.s().contact_label = std::make_shared<const profile::NoteTarget>(profile::NoteTarget{"s", "a", "id", "label"});
  const SessionSnapshot a = snapshot_session(h.s());
  // A new object with the same texts has another address, so comparing the pointers alone would
  // report a change here.
  h.s().contact_label = std::make_shared<const profile::NoteTarget>(profile::NoteTarget{"s", "a", "id", "label"});
  EXPECT_EQ(a, snapshot_session(h.s()));
  h.s().contact_label = std::make_shared<const profile::NoteTarget>(profile::NoteTarget{"s", "a", "id", "other"});
  EXPECT_NE(a, snapshot_session(h.s()));
  h.s().contact_label.reset();
  EXPECT_NE(a, snapshot_session(h.s()));
}

TEST(SnapshotTest, OperatorRowsShowOneStepUntilTheHostsDisplayListArrives) {
  Harness h(false);
  h.peer("host").ready = true;
  EXPECT_TRUE(snapshot_session(h.s()).rows.at(0).one_step);
  // An empty JSON object is enough: what ends the one-step display is that a list has arrived, not
  // what it contains.
  h.s().viewer_display.send(main::ViewerDisplay{nlohmann::json::object(), false, 0});
  EXPECT_FALSE(snapshot_session(h.s()).rows.at(0).one_step);
}

TEST(SnapshotTest, FailedItemsOfTheLastBatchOfferAResend) {
  Harness h(true);
  h.peer("op").ready = true;
  EXPECT_FALSE(snapshot_session(h.s()).rows.at(0).retry_available);
  // One failed item is enough to offer the resend, whatever the item holds.
  h.peer("op").transfer.batch.retry_items.push_back(files::BatchItem{});
  EXPECT_TRUE(snapshot_session(h.s()).rows.at(0).retry_available);
}

}  // namespace
}  // namespace qb::call
