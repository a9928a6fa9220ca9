// Who the host hands the file clipboard to, and the operator's side of the lease.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "call/file_clipboard_session.h"
#include "call/session_harness.h"

namespace qb::call {
namespace {

using testing::Harness;

// The defaults describe a peer that qualifies, so a case spells out only what it spoils. Cases
// fill the fields by position and four of them are bools, so a field inserted in the middle would
// shift values without a compile error: {"a", true, true, true} raises clipboard_disabled.
struct Peer {
  std::string id;
  bool ready = true;
  bool approved = true;
  bool clipboard_disabled = false;
  bool channel_open = true;
};

// Rows are filled by position too. An empty expected means that nobody is given the file
// clipboard.
struct LeaseCase {
  const char* name;
  bool window = true;
  bool fixture = false;
  bool paused = false;
  bool pause_flag = false;
  bool clipboard_off = false;
  std::optional<std::string> controller;
  std::vector<Peer> peers;
  std::optional<std::string> expected;
};

// With a window the target is the controller, and two ready operators without one give nobody.
// Without a window the only ready operator is taken even though it holds no control, and two ready
// ones are ambiguous, so again nobody. The remaining rows each spoil one condition of an otherwise
// accepted case.
TEST(ClipAccessTarget, CandidateTable) {
  const std::vector<LeaseCase> cases = {
      {"window, two ready operators, no controller", true, false, false, false, false, std::nullopt,
       {{"a"}, {"b"}}, std::nullopt},
      {"window, the controller", true, false, false, false, false, "b", {{"a"}, {"b"}}, "b"},
      {"console host, the only ready operator without control", false, false, false, false, false, std::nullopt,
       {{"a"}, {"b", false}}, "a"},
      {"console host, two ready operators", false, false, false, false, false, std::nullopt, {{"a"}, {"b"}},
       std::nullopt},
      {"paused", true, false, true, false, false, "a", {{"a"}}, std::nullopt},
      {"pause flag of the connection raised", true, false, false, true, false, "a", {{"a"}}, std::nullopt},
      {"fixture mode", false, true, false, false, false, std::nullopt, {{"a"}}, std::nullopt},
      {"sharing switched off here", true, false, false, false, true, "a", {{"a"}}, std::nullopt},
      {"the controller switched it off", true, false, false, false, false, "a", {{"a", true, true, true}}, std::nullopt},
      {"the controller's clipboard channel is not open", true, false, false, false, false, "a",
       {{"a", true, true, false, false}}, std::nullopt},
      {"the controller is not approved", true, false, false, false, false, "a", {{"a", true, false}}, std::nullopt},
      {"the only ready peer is not approved", false, false, false, false, false, std::nullopt, {{"a", true, false}},
       std::nullopt},
      {"the controller is not ready", true, false, false, false, false, "a", {{"a", false}}, std::nullopt},
  };
  for (const LeaseCase& c : cases) {
    Harness h(true, c.window);
    Session& s = h.s();
    s.fixture = c.fixture;
    s.paused = c.paused;
    // The connection's pause flag is separate from the session's paused field; a row for each
    // shows that either one alone withholds the target.
    s.pause_flag->store(c.pause_flag);
    s.clipboard_off = c.clipboard_off;
    s.control_holder = c.controller;
    // Channel state comes from this set through the callback, so an open channel needs no real
    // connection.
    std::set<std::string> open;
    for (const Peer& p : c.peers) {
      Participant& record = h.peer(p.id);
      record.ready = p.ready;
      // Approval is the presence of approved_name, so an unapproved peer simply leaves it unset.
      if (p.approved) record.approved_name = "상담원 " + p.id;
      record.clipboard_disabled = p.clipboard_disabled;
      if (p.channel_open) open.insert(p.id);
    }
    const auto target = clip_access_target(s, [&](const std::string& id) { return open.contains(id); });
    EXPECT_EQ(target, c.expected) << c.name;
  }
}

// Each refused row raises exactly one flag, which ties the refusal to that flag.
TEST(FileClipboardAllowed, OffForEveryPeerWhileSharingCannotRun) {
  struct Case {
    const char* name;
    bool clipboard_off, console_host, remote_console, peer_disabled;
    bool expected;
  };
  const Case cases[] = {
      {"nothing switched off", false, false, false, false, true},
      {"switched off here", true, false, false, false, false},
      {"installed host's console session", false, true, false, false, false},
      {"operator watching a console desktop", false, false, true, false, false},
      {"the peer switched it off", false, false, false, true, false},
  };
  for (const Case& c : cases) {
    Harness h(false);
    h.s().clipboard_off = c.clipboard_off;
    h.s().console_host = c.console_host;
    h.s().remote_console = c.remote_console;
    h.peer("host").clipboard_disabled = c.peer_disabled;
    EXPECT_EQ(file_clipboard_allowed(h.s(), "host"), c.expected) << c.name;
    // Permission and channel are separate: even the allowed row yields a null channel, because
    // none was created.
    EXPECT_EQ(clipboard_channel_of(h.s(), "host"), nullptr) << c.name << ": no channel yet";
  }
}

TEST(SendClipAccess, OperatorUnbindsAPeerItMayNoLongerShareWith) {
  Harness h(false);
  h.peer("host");
  // Binds the file clipboard to the peer first, so that the later call has something to undo.
  files::reset_transfer_context_for_peer(h.s().file_clipboard, std::string("host"));
  // A non-empty lease makes the final check prove that it was cleared, not merely never set.
  h.s().file_clipboard.clip_lease = "0123456789abcdef0123456789abcdef";
  h.run(send_clip_access(h.s()));
  EXPECT_EQ(h.s().file_clipboard.peer_id, "host") << "still allowed: nothing changes";
  h.s().clipboard_off = true;
  h.run(send_clip_access(h.s()));
  EXPECT_FALSE(h.s().file_clipboard.peer_id.has_value());
  EXPECT_TRUE(h.s().file_clipboard.clip_lease.empty());
}

// The operator is ready, approved and in control, which the table above accepts when the channel
// is open. Here the peer has no channel, so neither a peer nor a lease may be recorded.
TEST(SendClipAccess, HostWithoutAnOpenChannelBindsNobody) {
  Harness h(true);
  h.peer("op").ready = true;
  h.peer("op").approved_name = "상담원";
  h.s().control_holder = "op";
  h.run(send_clip_access(h.s()));
  EXPECT_FALSE(h.s().file_clipboard.peer_id.has_value());
  EXPECT_TRUE(h.s().file_clipboard.clip_lease.empty());
}

}  // namespace
}  // namespace qb::call
