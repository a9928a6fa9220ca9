// The text clipboard between a live host and operator: what the customer copies reaches the
// operator in control, what the operator copies reaches the host ahead of its paste chord, and
// the clipboard switch and the end of control stop both directions. Each side has a clipboard in
// memory; the sessions talk over real peer connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../clipboard/text_clipboard_fake.h"
#include "../screen/recording_desktop.h"
#include "call/session_internal.h"
#include "rtc/peer_configuration.h"
#include "peer_meeting.h"

namespace qb::call {
namespace {

using clipboard::testing::FakeClipboard;
using nlohmann::json;
using testing::Meeting;

// Counts the writes a side's clipboard took, so that a text that must not arrive is told from
// one that did not arrive yet: a later marker text arrives on its own.
struct Side {
  FakeClipboard clipboard;
  int window = 0;  // stands for the main window's handle
  void attach(Session& s) {
    s.clipboard_system = clipboard.system();
    const auto write = s.clipboard_system.write_text;
    s.clipboard_system.write_text = [this, write](void* w, const std::string& text) {
      write(w, text);
      written.push_back(text);
    };
    s.clipboard_window = &window;
  }
  std::vector<std::string> written;
};

struct TextClipboardMeeting : ::testing::Test {
  void SetUp() override {
    host.attach(m.host.s());
    op.attach(m.op.s());
    m.host.s().screen_devices.input_desktop = &desktop;
    m.connect();
  }

  void grant() {
    ASSERT_TRUE(m.host.command(std::string("control ") + testing::kOperatorId));
    ASSERT_TRUE(m.run_until([&] { return m.host.s().clipboard_peer == testing::kOperatorId; }, true))
        << "no clipboard-ready from the operator";
  }
  bool operator_gets(const std::string& text) {
    return m.run_until([&] { return !op.written.empty() && op.written.back() == text; }, true);
  }
  bool host_gets(const std::string& text) {
    return m.run_until([&] { return !host.written.empty() && host.written.back() == text; }, true);
  }
  void paste_chord(const char* key = "V") {
    json chord{{"type", "chord"}, {"key", key}, {"ctrl", true}, {"epoch", m.op.s().epoch}};
    ASSERT_TRUE(m.op.run(handle_session_event(m.op.s(), event::ViewerInput{std::move(chord)})));
  }
  // Key strokes the host injected, as the recording desktop noted them.
  std::size_t injected() { return desktop.sent().size(); }

  Meeting m;
  Side host;
  Side op;
  screen::test::RecordingDesktop desktop;
};

TEST_F(TextClipboardMeeting, TheCustomersCopiesReachTheOperatorInControlOnly) {
  host.clipboard.copy_elsewhere("before control");
  for (int i = 0; i < 3; ++i) m.host.run(run_session_tick(m.host.s()));
  grant();
  // What was on the clipboard at the grant stays there.
  const std::string korean = "고객이 복사한 글 😀";
  host.clipboard.copy_elsewhere(korean);
  ASSERT_TRUE(operator_gets(korean)) << m.progress();
  EXPECT_TRUE(m.op.s().text_clipboard.applied);

  const std::string mebibyte = std::string(clipboard::kMaxTextBytes - 4, 'x') + "한a";
  ASSERT_EQ(mebibyte.size(), clipboard::kMaxTextBytes);
  host.clipboard.copy_elsewhere(mebibyte);
  ASSERT_TRUE(operator_gets(mebibyte));

  host.clipboard.copy_elsewhere(std::string(clipboard::kMaxTextBytes + 1, 'y'));
  m.host.run(run_session_tick(m.host.s()));
  EXPECT_EQ(m.host.s().text_clipboard.seq, host.clipboard.seq) << "the change was looked at";
  host.clipboard.copy_elsewhere("marker");
  ASSERT_TRUE(operator_gets("marker"));
  EXPECT_EQ(op.written, (std::vector<std::string>{korean, mebibyte, "marker"}));
  // The operator's own writes are never sent back to the host.
  EXPECT_TRUE(host.written.empty());
}

TEST_F(TextClipboardMeeting, TheOperatorsTextReachesTheHostBeforeItsPasteChord) {
  grant();
  op.clipboard.copy_elsewhere("상담원의 텍스트");
  paste_chord();
  ASSERT_TRUE(host_gets("상담원의 텍스트"));
  ASSERT_TRUE(m.run_until([&] { return injected() > 0; }, true)) << "the synced paste was not injected";
  EXPECT_TRUE(m.host.s().text_clipboard.applied);
  // The host does not send back what it wrote.
  for (int i = 0; i < 3; ++i) m.host.run(run_session_tick(m.host.s()));
  host.clipboard.copy_elsewhere("marker");
  ASSERT_TRUE(operator_gets("marker"));
  EXPECT_EQ(op.written, std::vector<std::string>{"marker"});
}

TEST_F(TextClipboardMeeting, APasteWhoseTextCouldNotBeWrittenIsNotInjected) {
  grant();
  host.clipboard.busy_writes = 4;
  op.clipboard.copy_elsewhere("never written");
  paste_chord();
  paste_chord("A");
  ASSERT_TRUE(m.run_until([&] { return injected() > 0; }, true));
  EXPECT_EQ(desktop.sent().size(), 1u) << "only the plain chord was injected";
  EXPECT_FALSE(m.host.s().text_clipboard.applied);
  EXPECT_EQ(host.clipboard.pauses, 3);
}

TEST_F(TextClipboardMeeting, AnOperatorWorkingElsewhereTakesNothingAndSendsNothing) {
  grant();
  op.clipboard.front = false;
  host.clipboard.copy_elsewhere("while away");
  // A tick of the operator with another program in front takes that program's copy as seen.
  op.clipboard.copy_elsewhere("copied in another program");
  m.op.run(run_session_tick(m.op.s()));
  EXPECT_EQ(m.op.s().text_clipboard.seq, op.clipboard.seq);
  paste_chord();
  EXPECT_TRUE(m.run_until([&] { return m.host.s().text_clipboard.seq == host.clipboard.seq; }, true));
  op.clipboard.front = true;
  host.clipboard.copy_elsewhere("back");
  ASSERT_TRUE(operator_gets("back"));
  EXPECT_EQ(op.written, std::vector<std::string>{"back"});
  EXPECT_TRUE(host.written.empty()) << "a chord typed while away carries no text";
}

TEST_F(TextClipboardMeeting, TheClipboardSwitchStopsBothDirections) {
  grant();
  ASSERT_TRUE(m.host.command("clipboard-off"));
  ASSERT_TRUE(m.run_until(
      [&] {
        const Participant* h = find_participant(m.op.s(), testing::kHostId);
        return h != nullptr && h->clipboard_disabled;
      },
      true))
      << "the operator never heard that the host's clipboard is off";
  host.clipboard.copy_elsewhere("not shared");
  op.clipboard.copy_elsewhere("not shared either");
  paste_chord();
  // A chord that is no clipboard chord still goes through, and shows that the paste did not.
  paste_chord("A");
  ASSERT_TRUE(m.run_until([&] { return injected() > 0; }, true));
  EXPECT_TRUE(host.written.empty());
  EXPECT_TRUE(op.written.empty());
  EXPECT_EQ(m.host.s().text_clipboard.seq, host.clipboard.seq - 1) << "the switch re-baselined";

  ASSERT_TRUE(m.host.command("clipboard-on"));
  host.clipboard.copy_elsewhere("shared again");
  ASSERT_TRUE(operator_gets("shared again"));
}

TEST_F(TextClipboardMeeting, RevokingControlEndsTheSharing) {
  grant();
  ASSERT_TRUE(m.host.command("revoke"));
  EXPECT_FALSE(m.host.s().clipboard_peer);
  host.clipboard.copy_elsewhere("after revoke");
  for (int i = 0; i < 3; ++i) m.host.run(run_session_tick(m.host.s()));
  EXPECT_NE(m.host.s().text_clipboard.seq, host.clipboard.seq) << "nothing is read without a peer";
  grant();
  EXPECT_EQ(m.host.s().text_clipboard.seq, host.clipboard.seq) << "the new grant takes the clipboard as seen";
  host.clipboard.copy_elsewhere("after the new grant");
  ASSERT_TRUE(operator_gets("after the new grant"));
  EXPECT_EQ(op.written, std::vector<std::string>{"after the new grant"});
}

// The operator invites the host to the file clipboard's exchange when either side switches its
// clipboard on, unless an exchange runs or support is paused; the invitations travel in order on
// the clipboard channel, so a later one shows that an earlier one was not sent.
TEST_F(TextClipboardMeeting, TheOperatorInvitesToTheFileClipboardWhenTheClipboardComesOn) {
  auto hellos = [&] {
    std::size_t n = 0;
    for (const testing::Seen& seen : m.host_seen) n += seen.tag == testing::kClipboardMessage && seen.text == kClipboardGreeting;
    return n;
  };
  // A text of the test's own behind what the operator sent shows that nothing else is on the way.
  auto all_arrived = [&](const std::string& marker) {
    m.operator_side()->clipboard_channel->send_text(marker);
    return m.run_until(
        [&] {
          return std::any_of(m.host_seen.begin(), m.host_seen.end(),
                             [&](const testing::Seen& seen) { return seen.text == marker; });
        },
        true);
  };
  // The meeting's own start is over (its greeting in, the host's lease granted); the operator
  // then forgets the lease, as if it had never come.
  ASSERT_TRUE(all_arrived("settled"));
  m.op.s().file_clipboard.peer_id.reset();
  std::size_t before = hellos();
  ASSERT_TRUE(m.op.command("clipboard-on"));
  ASSERT_TRUE(m.run_until([&] { return hellos() > before; }, true));
  // The host's answers (its setting and lease) may start a further exchange: let it end.
  ASSERT_TRUE(all_arrived("on"));

  // Bound to a peer, or paused, the operator invites nobody.
  before = hellos();
  m.op.s().file_clipboard.peer_id = testing::kHostId;
  ASSERT_TRUE(m.op.command("clipboard-on"));
  ASSERT_TRUE(all_arrived("bound"));
  m.op.s().file_clipboard.peer_id.reset();
  m.op.s().paused = true;
  ASSERT_TRUE(m.op.command("clipboard-on"));
  ASSERT_TRUE(all_arrived("paused"));
  m.op.s().paused = false;
  EXPECT_EQ(hellos(), before);

  // The host switching off and on again: the operator hears the setting and invites once more,
  // unless the host's new lease (on the other channel) reached it first and bound it.
  ASSERT_TRUE(m.host.command("clipboard-off"));
  ASSERT_TRUE(m.host.command("clipboard-on"));
  const auto bound = [&] { return m.op.s().file_clipboard.peer_id.has_value(); };
  ASSERT_TRUE(m.run_until([&] { return hellos() > before || bound(); }, true));
}

// Whose chunks each side takes: one single-chunk text handed to the control handler of a session
// set up as each case says.
TEST(TextClipboardRows, EachSideTakesChunksOnlyFromItsClipboardPeerUnderTheCurrentGrant) {
  struct Case {
    const char* name;
    bool host;
    std::function<void(Session&)> change;
    const char* from;
    std::uint64_t epoch;
    bool taken;
  };
  const auto none = [](Session&) {};
  const Case cases[] = {
      {"host: the peer in control", true, none, "op", 3, true},
      {"host: an old epoch", true, none, "op", 2, false},
      {"host: another operator", true, none, "op2", 3, false},
      {"host: no clipboard peer", true, [](Session& s) { s.clipboard_peer.reset(); }, "op", 3, false},
      {"host: no window", true, [](Session& s) { s.clipboard_window = nullptr; }, "op", 3, false},
      {"host: switched off here", true, [](Session& s) { s.clipboard_off = true; }, "op", 3, false},
      {"host: switched off there", true, [](Session& s) { s.participants["op"].clipboard_disabled = true; }, "op", 3,
       false},
      {"operator: the host in control", false, none, "h", 3, true},
      {"operator: an old epoch", false, none, "h", 2, false},
      {"operator: no grant", false, [](Session& s) { s.control_holder.reset(); }, "h", 3, false},
      {"operator: paused", false, [](Session& s) { s.paused = true; }, "h", 3, false},
      {"operator: a console desktop", false, [](Session& s) { s.remote_console = true; }, "h", 3, false},
      {"operator: no window", false, [](Session& s) { s.clipboard_window = nullptr; }, "h", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Harness h(c.host);
    auto connection = rtc::PeerConnection::create(h.runtime->executor(), rtc::make_peer_configuration(json::array()), {});
    for (const char* id : {"op", "op2", "h"}) {
      Participant& p = h.peer(id);
      p.approved_name = id;
      p.ready = true;
      h.link(id).input_channel = connection->create_data_channel("input-v1");
    }
    Side side;
    side.attach(h.s());
    h.s().control_holder = c.host ? "op" : "h";
    h.s().clipboard_peer = h.s().control_holder;
    h.s().epoch = 3;
    c.change(h.s());
    json chunk = json::parse(clipboard::text_clipboard_chunks("가", c.epoch).front());
    h.run(handle_control_message(h.s(), c.from, std::move(chunk)));
    EXPECT_EQ(side.written, c.taken ? std::vector<std::string>{"가"} : std::vector<std::string>{});
    h.run(close_participants(h.s()));
  }
}

// A "clipboard-setting" from the operator in control starts its sync afresh: a half-received
// text is dropped and what is on the clipboard now counts as seen.
TEST(TextClipboardRows, TheHoldersClipboardSettingResetsTheSync) {
  testing::Harness h(true);
  auto connection = rtc::PeerConnection::create(h.runtime->executor(), rtc::make_peer_configuration(json::array()), {});
  Participant& p = h.peer("op");
  p.approved_name = "op";
  p.ready = true;
  h.link("op").input_channel = connection->create_data_channel("input-v1");
  Side side;
  side.attach(h.s());
  h.s().control_holder = "op";
  h.s().text_clipboard.incoming.emplace(std::vector<std::uint8_t>{0x41});
  side.clipboard.copy_elsewhere("on the clipboard");
  h.run(handle_control_message(h.s(), "op", json::parse(R"({"type":"clipboard-setting","enabled":true})")));
  EXPECT_FALSE(h.s().text_clipboard.incoming);
  EXPECT_EQ(h.s().text_clipboard.seq, side.clipboard.seq);
  h.run(close_participants(h.s()));
}

}  // namespace
}  // namespace qb::call
