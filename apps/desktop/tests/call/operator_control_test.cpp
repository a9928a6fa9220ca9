// The operator's rows of the host's control channel: the monitor list published to the viewer,
// the grant, the refusal and the support state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "call/session_internal.h"
#include "rtc/peer_configuration.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using nlohmann::json;
using testing::Harness;

constexpr const char* kList =
    R"({"items":[{"id":"DISPLAY1","width":1920,"height":1080,"primary":true}],"selected":"DISPLAY1",)"
    R"("since":7,"quality":"auto","oneStep":true,"type":"monitors"})";

// An operator whose host has sent "ready" and whose control channel exists (on a connection that
// never meets a peer).
struct ControlOperator : Harness {
  explicit ControlOperator(bool window = false) : Harness(false, window) {
    peer("host").ready = true;
    connection = rtc::PeerConnection::create(runtime->executor(), rtc::make_peer_configuration(json::array()), {});
    PeerLink& l = link("host");
    l.connection = connection;
    l.input_channel = connection->create_data_channel("input-v1");
  }
  void message(const std::string& text) { run(handle_control_message(s(), "host", json::parse(text))); }

  rtc::PeerConnectionPtr connection;
};

TEST(OperatorControlTest, TheMonitorListReachesTheViewerWithTheControlState) {
  ControlOperator h;
  h.message(kList);
  EXPECT_TRUE(h.viewer.has_changed());
  main::ViewerDisplay shown = h.viewer.borrow_and_update();
  EXPECT_EQ(shown.display_list, json::parse(kList));
  EXPECT_FALSE(shown.control_active);

  for (const char* refused : {R"({"type":"monitors"})", R"({"type":"monitors","items":[],"selected":3})",
                              R"({"type":"monitors","items":[{"id":"D"}],"selected":"D"})"}) {
    h.message(refused);
    EXPECT_FALSE(h.viewer.has_changed()) << refused;
  }
  EXPECT_FALSE(h.s().paused);
  EXPECT_FALSE(h.peer("host").one_step) << "one-step needs the window";

  // A paused host: the pause is taken and a pending control request is answered by it.
  h.s().control_requested = true;
  h.message(R"({"items":[],"selected":"","paused":true,"type":"monitors"})");
  EXPECT_TRUE(h.s().paused);
  EXPECT_FALSE(h.s().control_requested);
  EXPECT_TRUE(h.viewer.borrow_and_update().display_list["paused"].get<bool>());
}

TEST(OperatorControlTest, GrantAndRefusal) {
  ControlOperator h;
  h.s().control_requested = true;
  h.message(R"({"type":"control-denied"})");
  EXPECT_FALSE(h.s().control_requested);
  EXPECT_EQ(h.s().status, "고객이 제어 요청을 거절했습니다.");

  for (const char* dropped : {R"({"type":"granted"})", R"({"type":"granted","epoch":-1})",
                              R"({"type":"granted","epoch":"4"})"}) {
    h.message(dropped);
    EXPECT_FALSE(h.s().control_holder) << dropped;
  }
  h.s().epoch = 9;
  h.s().control_requested = true;
  h.message(R"({"type":"granted","epoch":4})");
  EXPECT_EQ(h.s().control_holder, "host");
  EXPECT_EQ(h.s().epoch, 4u) << "a later grant replaces the epoch even when it is lower";
  EXPECT_FALSE(h.s().control_requested);
  EXPECT_EQ(h.s().status, "고객이 원격 제어를 허용했습니다.");
  EXPECT_EQ(h.out, std::vector<std::string>{"원격 제어 허용됨"});

  // The next list the viewer sees says so, with the epoch its input must carry.
  h.message(kList);
  const main::ViewerDisplay shown = h.viewer.borrow_and_update();
  EXPECT_TRUE(shown.control_active);
  EXPECT_EQ(shown.epoch, 4u);

  // A new grant reaches the viewer at once, with the host's last list and the new epoch.
  h.message(R"({"type":"granted","epoch":5})");
  ASSERT_TRUE(h.viewer.has_changed());
  const main::ViewerDisplay regranted = h.viewer.borrow_and_update();
  EXPECT_TRUE(regranted.control_active);
  EXPECT_EQ(regranted.epoch, 5u);
  EXPECT_EQ(regranted.display_list, json::parse(kList));
}

TEST(OperatorControlTest, SupportState) {
  ControlOperator h(true);
  h.message(kList);
  ASSERT_TRUE(h.peer("host").one_step);
  h.message(R"({"type":"granted","epoch":5})");
  ASSERT_EQ(h.s().control_holder, "host");

  h.message(R"({"active":true,"epoch":5,"others":[["b","나"],["c","다"],["d","라"]],"paused":false,"type":"support-state"})");
  EXPECT_EQ(h.s().others, (std::vector<std::pair<std::string, std::string>>{{"b", "나"}, {"c", "다"}}));
  h.message(R"({"active":true,"epoch":5,"others":[["b"]],"paused":false,"type":"support-state"})");
  EXPECT_TRUE(h.s().others.empty());

  h.message(R"({"active":false,"epoch":4,"others":[],"paused":false,"type":"support-state"})");
  EXPECT_EQ(h.s().control_holder, "host") << "an older state changes nothing";

  h.message(R"({"active":false,"epoch":6,"others":[],"paused":false,"type":"support-state"})");
  EXPECT_FALSE(h.s().control_holder);
  EXPECT_EQ(h.s().status, "원격 제어가 해제되었습니다.");
  EXPECT_FALSE(h.viewer.borrow_and_update().control_active) << "the viewer stops sending input at once";
}

TEST(OperatorControlTest, SupportStateNeedsAOneStepHost) {
  ControlOperator h(true);
  h.message(R"({"type":"granted","epoch":1})");
  h.message(R"({"active":false,"epoch":2,"others":[],"paused":true,"type":"support-state"})");
  EXPECT_EQ(h.s().control_holder, "host");
  EXPECT_FALSE(h.s().paused);
}

}  // namespace
}  // namespace qb::call
