/*
 * Checks what a session leaves in the profile's history and contacts, and when it must leave
 * nothing. Most tests point the profile at a temporary folder, set session fields or feed in a
 * signaling message, then read the stored entries back. An entry needs a connected target, and a
 * connection is recorded only once the control channel is open; until then the peer's details stay
 * pending in the session. A waiting host is stored by a path of its own, straight from the
 * message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "call/local_time.h"
#include "profile/history.h"
#include "session_harness.h"
#include "support/test_support.h"

namespace qb::call {
namespace {

using testing::Harness;

// Points the profile at a folder for one test and restores the environment afterwards.
struct ProfileAt {
  // The environment belongs to the whole process, so the object has to outlive every profile
  // access of its test.
  explicit ProfileAt(const std::filesystem::path& dir) {
    // The value is copied at once, since the pointer from getenv may not survive the setenv below.
    if (const char* old = std::getenv("QBM_PROFILE_DIR")) previous = old;
    setenv("QBM_PROFILE_DIR", dir.string().c_str(), 1);
  }
  ~ProfileAt() {
    if (previous) {
      setenv("QBM_PROFILE_DIR", previous->c_str(), 1);
    } else {
      unsetenv("QBM_PROFILE_DIR");
    }
  }
  // Empty means the variable was not set at all, which differs from set to an empty text; the
  // destructor therefore unsets it in that case.
  std::optional<std::string> previous;
};

TEST(HistoryTest, LocalTimeIsZeroPadded) {
  EXPECT_EQ(format_local_time({2024, 3, 5, 9, 7, 2}), "2024-03-05 09:07:02");
  EXPECT_EQ(format_local_time({2031, 12, 31, 23, 59, 59}), "2031-12-31 23:59:59");
}

TEST(HistoryTest, AppendWritesTheConnectedHostsEntry) {
  qb::test::TempDir dir;
  ProfileAt profile(dir.path());
  Harness h(false);
  append_history(h.s(), "접속 종료");  // no connected host yet: nothing written
  EXPECT_TRUE(profile::read_history(dir.path()).empty());
  h.s().address = "op-1";
  h.s().server = "ws://127.0.0.1:9000";
  h.s().agent = "김상담";
  // The connected target is what lets an entry be written. Its id becomes the entry's address,
  // while the session's own address "op-1" goes into the entry's session field.
  h.s().connected_target = PeerInfo{"D-0123456789abcdef01234567", "사무실 PC"};
  append_history(h.s(), "제어 시작");
  append_history(h.s(), "접속 종료");
  // Entries come back in the order they were appended, oldest first.
  const auto entries = profile::read_history(dir.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].session, "op-1");
  EXPECT_EQ(entries[0].server, "ws://127.0.0.1:9000");
  EXPECT_EQ(entries[0].address, "D-0123456789abcdef01234567");
  EXPECT_EQ(entries[0].computer, "사무실 PC");
  EXPECT_EQ(entries[0].agent, "김상담");
  EXPECT_EQ(entries[0].event, "제어 시작");
  EXPECT_EQ(entries[1].event, "접속 종료");
  EXPECT_TRUE(entries[0].note.empty());
  EXPECT_TRUE(std::regex_match(entries[0].time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << entries[0].time;
  EXPECT_TRUE(h.s().status.empty());
}

TEST(HistoryTest, FailureGoesToTheStatusLine) {
  qb::test::TempDir dir;
  const auto blocker = dir.path() / "file";
  qb::test::write_file(blocker, "x");
  // A path below a regular file can never become a folder, so saving fails whatever rights the
  // test runs with.
  ProfileAt profile(blocker / "profile");
  Harness h(false);
  h.s().connected_target = PeerInfo{"12345678", "PC"};
  append_history(h.s(), "접속 종료");
  // Only the beginning is compared, which leaves the reason that follows free to vary.
  EXPECT_TRUE(h.s().status.starts_with("상담 이력 저장 실패 · ")) << h.s().status;
}

// Covers two refusals: an operator side without a control channel, and the host side. No profile
// folder is set here, so the test relies on nothing being written.
TEST(HistoryTest, RecordConnectionWaitsForTheHostsControlChannel) {
  Harness h(false);
  h.s().peer_info = PeerInfo{"D-0123456789abcdef01234567", "PC"};
  record_connection(h.s());
  EXPECT_TRUE(h.s().peer_info);  // not connected yet: kept for later
  EXPECT_FALSE(h.s().connected_target);
  Harness host(true);
  host.s().peer_info = PeerInfo{"x", "y"};
  record_connection(host.s());
  EXPECT_TRUE(host.s().peer_info);
}

TEST(HistoryTest, AControlChannelThatNeverOpensLeavesNoHistoryAndNoContact) {
  qb::test::TempDir dir;
  ProfileAt profile(dir.path());
  Harness h(false);
  h.s().server = "ws://127.0.0.1:9000";
  h.s().peer_info = PeerInfo{"D-0123456789abcdef01234567", "PC"};
  // A channel bound to the host's entry whose connection was never negotiated: it stays
  // "connecting" for good.
  Participant& host = h.s().participants["host-1"];
  // The participant and its channel both exist here, so only the channel's open state can hold the
  // record back; a mere null check would let it through.
  host.connection = rtc::PeerConnection::create(h.runtime->executor(), rtc::PeerConfiguration{}, {});
  host.input_channel = host.connection->create_data_channel("input-v1");
  ASSERT_FALSE(host.input_channel->is_open());
  record_connection(h.s());
  EXPECT_TRUE(h.s().peer_info);
  EXPECT_FALSE(h.s().connected_target);
  EXPECT_FALSE(h.s().contact_label);
  EXPECT_TRUE(profile::read_history(dir.path()).empty());
  EXPECT_TRUE(profile::read_contacts(dir.path()).empty());
}

}  // namespace
}  // namespace qb::call

namespace qb::call {
namespace {

TEST(HistoryTest, HostWaitingStoresTheContactAndTheBootHostEvent) {
  qb::test::TempDir dir;
  ProfileAt profile(dir.path());
  Harness h(false);
  h.s().server = "ws://127.0.0.1:9000";
  h.s().address = "op-1";
  // The waiting message counts only with this set; the next test leaves it out.
  h.s().password_access = true;
  // In a raw string the \n reaches the JSON parser as an escape, so the name holds a real line
  // break followed by a space. It is stored with a single space. The providerUnavailable field
  // brings the warning about the screen service into the status.
  h.signal(R"({"type":"host-waiting","device":"D-0123456789abcdef01234567","name":"서버실\n PC","providerUnavailable":true})");
  EXPECT_TRUE(h.s().host_waiting_seen);
  EXPECT_EQ(h.s().status,
            "호스트 인증 완료 · Quillbeam 화면 서비스에 연결할 수 없습니다. 고객 PC의 서비스 실행 상태를 확인하세요.");
  EXPECT_EQ(h.out, (std::vector<std::string>{"HOST_WAITING D-0123456789abcdef01234567"}));
  const auto contacts = profile::read_contacts(dir.path());
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].address, "D-0123456789abcdef01234567");
  EXPECT_EQ(contacts[0].name, "서버실 PC");
  const auto history = profile::read_history(dir.path());
  ASSERT_EQ(history.size(), 1u);
  // The entry is written from the message alone, with no peer connection in this test.
  EXPECT_EQ(history[0].event, "부팅 호스트 접속");
  ASSERT_TRUE(h.s().contact_label);
  EXPECT_EQ(h.s().contact_label->session, "op-1");
}

// Without password access the same kind of message is ignored: no flag is set and no line is
// printed.
TEST(HistoryTest, HostWaitingCountsOnlyAfterAPasswordAnswer) {
  Harness h(false);
  h.signal(R"({"type":"host-waiting","device":"D-0123456789abcdef01234567"})");
  EXPECT_FALSE(h.s().host_waiting_seen);
  EXPECT_TRUE(h.out.empty());
}

}  // namespace
}  // namespace qb::call
