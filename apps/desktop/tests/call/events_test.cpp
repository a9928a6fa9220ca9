#include <gtest/gtest.h>

#include "base/error.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using testing::Harness;

TEST(SessionEventsTest, CommandResultsAndShownErrors) {
  Harness h(true);
  EXPECT_FALSE(h.run(handle_session_event(h.s(), event::Command{"exit"})));
  EXPECT_TRUE(h.run(handle_session_event(h.s(), event::Command{"control nobody"})));
  EXPECT_EQ(h.s().status, "승인된 상담원을 선택하세요.");
  EXPECT_EQ(h.err, (std::vector<std::string>{"승인된 상담원을 선택하세요."}));
}

TEST(SessionEventsTest, ViewerFailureEndsTheSession) {
  Harness h(false);
  try {
    h.run(handle_session_event(h.s(), event::ViewerFailed{"영상 창이 종료되었습니다."}));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "상담 화면을 열 수 없습니다. 영상 창이 종료되었습니다.");
  }
}

TEST(SessionEventsTest, DescriptionWithoutPendingNegotiationIsDropped) {
  Harness h(true);
  h.s().ready_peers.insert("a");
  EXPECT_TRUE(h.run(handle_session_event(
      h.s(), event::LocalDescription{nlohmann::json{{"type", "offer"}, {"sdp", "v=0"}}, "a"})));
  EXPECT_TRUE(h.sent().empty());
}

TEST(SessionEventsTest, FileRequestsReportWhyTheyCannotRun) {
  Harness h(false);
  EXPECT_TRUE(h.run(handle_session_event(h.s(), event::FileRequest{"host", event::SendFiles{}})));
  EXPECT_EQ(h.s().status, "상대방의 연결이 종료되었습니다.");
  h.s().paused = true;
  h.run(handle_session_event(h.s(), event::FileRequest{"host", event::SendFiles{}}));
  EXPECT_EQ(h.s().status, "일시정지 중에는 전송할 수 없습니다.");
  // On a console desktop file traffic is dropped before it is looked at.
  h.s().status.clear();
  h.s().remote_console = true;
  h.run(handle_session_event(h.s(), event::FileRequest{"host", event::SendFiles{}}));
  EXPECT_TRUE(h.s().status.empty());
}

TEST(SessionEventsTest, ViewerEventsAreIgnoredOnTheHost) {
  Harness h(true);
  EXPECT_TRUE(h.run(handle_session_event(h.s(), event::ViewerInput{nlohmann::json{{"type", "up"}}})));
  EXPECT_TRUE(h.run(handle_session_event(h.s(), event::SelectMonitor{"DISPLAY1"})));
  EXPECT_TRUE(h.sent().empty());
}

}  // namespace
}  // namespace qb::call
