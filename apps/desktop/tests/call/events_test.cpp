/*
 * Drives the session's event handler with one event at a time and checks what follows: carry on,
 * end normally, or throw. A false result ends the session, while an Error that leaves the handler
 * ends it with a message. Negotiation events depend on three session collections, namely the ready
 * set, the participants and the pending negotiation tasks, so the tests fill these by hand to
 * reach each branch.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using testing::Harness;

// The result of a command passes straight through the handler. A refused command is shown in the
// status and in err but returns true, so a mistyped name does not end the call.
TEST(SessionEventsTest, CommandResultsAndShownErrors) {
  Harness h(true);
  EXPECT_FALSE(h.run(handle_session_event(h.s(), event::Command{"exit"})));
  EXPECT_TRUE(h.run(handle_session_event(h.s(), event::Command{"control nobody"})));
  EXPECT_EQ(h.s().status, "승인된 상담원을 선택하세요.");
  EXPECT_EQ(h.err, (std::vector<std::string>{"승인된 상담원을 선택하세요."}));
}

// The viewer's own text is appended to a general sentence, so the final message tells both what
// failed and why.
TEST(SessionEventsTest, ViewerFailureEndsTheSession) {
  Harness h(false);
  try {
    h.run(handle_session_event(h.s(), event::ViewerFailed{"영상 창이 종료되었습니다."}));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "상담 화면을 열 수 없습니다. 영상 창이 종료되었습니다.");
  }
}

// Being in the ready set is not enough: without an entry in negotiation_tasks no exchange is
// waiting for this description, and nothing is sent.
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
  // The peer is still missing, yet the answer changes, which shows that the pause is checked
  // before the connection.
  h.s().paused = true;
  h.run(handle_session_event(h.s(), event::FileRequest{"host", event::SendFiles{}}));
  EXPECT_EQ(h.s().status, "일시정지 중에는 전송할 수 없습니다.");
  // On a console desktop file traffic is dropped before it is looked at.
  h.s().status.clear();
  h.s().remote_console = true;
  h.run(handle_session_event(h.s(), event::FileRequest{"host", event::SendFiles{}}));
  EXPECT_TRUE(h.s().status.empty());
}

// Input and monitor choice come from the operator's viewer, so on the host they are dropped
// without a message and without ending the session.
TEST(SessionEventsTest, ViewerEventsAreIgnoredOnTheHost) {
  Harness h(true);
  EXPECT_TRUE(h.run(handle_session_event(h.s(), event::ViewerInput{nlohmann::json{{"type", "up"}}})));
  EXPECT_TRUE(h.run(handle_session_event(h.s(), event::SelectMonitor{"DISPLAY1"})));
  EXPECT_TRUE(h.sent().empty());
}

}  // namespace
}  // namespace qb::call

namespace qb::call {
namespace {

TEST(SessionEventsTest, FailedNegotiationOnTheHostRejectsAndRemovesThePeer) {
  Harness h(true);
  h.s().approved["a"] = "김";
  h.s().ready_peers.insert("a");
  h.s().participants["a"];
  // An empty handle is enough because the presence of the key marks the negotiation as pending.
  h.s().negotiation_tasks["a"] = TaskHandle{};
  // One failed operator must not end the host's session: the peer is rejected, reported as left
  // and stripped of its approval, and the handler still returns true.
  EXPECT_TRUE(h.run(handle_session_event(h.s(), event::LocalDescription{Error("ICE 수집 시간 초과"), "a"})));
  EXPECT_EQ(h.s().status, "상담원 연결 실패 · ICE 수집 시간 초과");
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"a","type":"reject"})"}));
  EXPECT_EQ(h.out, (std::vector<std::string>{"LEFT a"}));
  EXPECT_FALSE(h.s().approved.contains("a"));
}

// An operator has only the host to talk to, so the same failure throws here instead of removing
// the peer.
TEST(SessionEventsTest, FailedNegotiationEndsTheOperatorsSession) {
  Harness h(false);
  h.s().ready_peers.insert("host");
  h.s().participants["host"];
  h.s().negotiation_tasks["host"] = TaskHandle{};
  EXPECT_THROW(h.run(handle_session_event(h.s(), event::LocalDescription{Error("x"), "host"})), Error);
}

TEST(SessionEventsTest, OnlyTheFirstDescriptionAfterARelayRetryCarriesTheFlag) {
  Harness h(true);
  h.s().ready_peers.insert("a");
  h.s().participants["a"];
  h.s().relay_retried.insert("a");
  const nlohmann::json offer{{"sdp", "v=0"}, {"type", "offer"}};
  for (int i = 0; i < 2; ++i) {
    // Put back in each round because handling a description takes the pending entry away, and the
    // second one would otherwise be dropped before the flag could be checked.
    h.s().negotiation_tasks["a"] = TaskHandle{};
    h.run(handle_session_event(h.s(), event::LocalDescription{offer, "a"}));
  }
  EXPECT_EQ(h.sent(),
            (std::vector<std::string>{R"({"description":{"sdp":"v=0","type":"offer"},"relayRetry":true,"to":"a","type":"signal"})",
                                      R"({"description":{"sdp":"v=0","type":"offer"},"to":"a","type":"signal"})"}));
}

TEST(SessionEventsTest, DescriptionForAPeerWithoutAParticipantEntryIsDropped) {
  // Still in the ready set, but its connection entry is gone (or never came): nothing is sent,
  // whether the exchange succeeded or failed.
  for (const bool failed : {false, true}) {
    Harness h(true);
    h.s().ready_peers.insert("gone");
    h.s().negotiation_tasks["gone"] = TaskHandle{};
    event::LocalDescription e{nlohmann::json::object(), "gone"};
    // The description holds either the JSON or an Error, so this assignment turns the same event
    // into the failed case.
    if (failed) e.description = Error("ICE 수집 시간 초과");
    EXPECT_TRUE(h.run(handle_session_event(h.s(), std::move(e))));
    EXPECT_TRUE(h.sent().empty());
    // The pending entry is cleared even though nothing is sent, so it cannot linger for a peer
    // that is gone.
    EXPECT_FALSE(h.s().negotiation_tasks.contains("gone"));
    EXPECT_TRUE(h.s().status.empty());
    EXPECT_TRUE(h.out.empty());
  }
}

TEST(SessionEventsTest, ChannelBindingsNeedAParticipant) {
  Harness h(true);
  h.run(handle_session_event(h.s(), event::ChannelOpened{false, nullptr, "nobody"}));
  // Looking up an unknown peer must not create an entry for it, as operator[] on the map would.
  EXPECT_TRUE(h.s().participants.empty());
  h.s().participants["a"];
  // Marks the clipboard setting as already sent to "a", so the check below can tell whether
  // opening the channel wiped that mark.
  h.s().clipboard_setting_sent.insert("a");
  h.run(handle_session_event(h.s(), event::ChannelOpened{false, nullptr, "a"}));
  EXPECT_TRUE(h.s().clipboard_setting_sent.contains("a"));  // no earlier channel to replace
}

}  // namespace
}  // namespace qb::call
