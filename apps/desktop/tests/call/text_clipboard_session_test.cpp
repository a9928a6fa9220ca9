// The text clipboard between a live host and operator: what the customer copies reaches the
// operator in control, what the operator copies reaches the host ahead of its paste chord, and
// the clipboard switch and the end of control stop both directions. Each side has a clipboard in
// memory; the sessions talk over real peer connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../clipboard/text_clipboard_fake.h"
#include "../screen/recording_desktop.h"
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

}  // namespace
}  // namespace qb::call
