/*
 * Exercises the typed command line of a call session, from splitting a raw line into words to the
 * state, status text and outgoing messages each command leaves behind. The cases put a Harness in
 * the host or operator role, set session fields directly, feed it a line and inspect what it
 * recorded. Reading sent() also empties it, so each check sees just the messages since the
 * previous one, while out and err keep growing until a test clears them.
 */
#include <gtest/gtest.h>

#include "call/session_internal.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// The harness records printed lines without their newline, so the final character is cut off here
// before comparing. The subtraction needs a non-empty help text, which the next test pins at 116
// bytes.
const std::string kHelp(kCommandHelp.substr(0, kCommandHelp.size() - 1));

TEST(CommandsTest, HelpTextIsTheFixedLine) {
  EXPECT_EQ(kCommandHelp.size(), 116u);
  EXPECT_EQ(kCommandHelp.back(), '\n');
}

// Outer whitespace is trimmed, including the ideographic space U+3000 (bytes e3 80 80). Each
// single space then ends a field: "send  x" has nothing between its two spaces, so the argument is
// empty and "x" becomes the rest. The rest keeps its own spaces, which lets a Windows path be
// typed without quotes.
TEST(CommandsTest, LineSplitsIntoWordArgumentAndRest) {
  struct Case {
    const char* line;
    const char* word;
    const char* argument;
    const char* rest;
  } cases[] = {{"  approve abc \n", "approve", "abc", ""},
               {"send  x", "send", "", "x"},
               {"send ab C:\\My Files\\a b.txt", "send", "ab", "C:\\My Files\\a b.txt"},
               {"exit", "exit", "", ""},
               {"\xe3\x80\x80종료\xe3\x80\x80", "종료", "", ""},
               {"", "", "", ""}};
  for (const auto& c : cases) {
    const CommandLine parsed = parse_command_line(c.line);
    EXPECT_EQ(parsed.word, c.word) << c.line;
    EXPECT_EQ(parsed.argument, c.argument) << c.line;
    EXPECT_EQ(parsed.rest, c.rest) << c.line;
  }
}

// A false result is the signal to end the session. A new harness per word keeps one stop from
// influencing the next.
TEST(CommandsTest, StopWordsEndTheSession) {
  for (const char* word : {"exit", "종료", " exit "}) {
    Harness h(true);
    EXPECT_FALSE(h.command(word)) << word;
  }
}

// A known word used in the wrong role or mode is treated just like an unknown one: help is
// printed, nothing is sent and the session goes on. Matching is case-sensitive, so "Exit" does not
// stop anything.
TEST(CommandsTest, WordsThatDoNotApplyPrintTheHelp) {
  struct Case {
    bool host;
    bool console_host;
    const char* line;
  } cases[] = {{false, false, "pause"},   {false, false, "approve a"}, {true, false, "request"},
               {true, true, "clipboard-on"}, {true, true, "renew"},   {true, false, "cancel-connect a"},
               {false, false, "pass x"},  {true, false, "Exit"},      {true, false, "hello"}};
  for (const auto& c : cases) {
    Harness h(c.host);
    h.s().console_host = c.console_host;
    EXPECT_TRUE(h.command(c.line));
    EXPECT_EQ(h.out, (std::vector<std::string>{kHelp})) << c.line;
    EXPECT_TRUE(h.sent().empty()) << c.line;
  }
}

TEST(CommandsTest, RenewAtMostOncePerTenSeconds) {
  Harness h(true);
  h.command("renew");
  h.advance(9s);
  h.command("renew");
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"type":"renew-invite"})"}));
  // Ten seconds after the accepted renewal, not after the refused one at 9 s, so a refused attempt
  // does not restart the wait. The count is 1 because the previous sent() took the first message
  // away.
  h.advance(1s);
  h.command("renew");
  EXPECT_EQ(h.sent().size(), 1u);
}

TEST(CommandsTest, PauseRevokesAndDropsControlRequestsThenResumes) {
  Harness h(true);
  h.peer("a").asks_control = true;
  h.s().control_holder = "a";
  h.peer("a").support_ready = true;
  // The same word toggles. Pausing withdraws control with a grant to null, clears the pending
  // request and leaves "a" as the candidate; pause_flag is an atomic copy that has to follow
  // paused in both directions.
  h.command("pause");
  EXPECT_TRUE(h.s().paused);
  EXPECT_TRUE(h.s().pause_flag->load());
  EXPECT_FALSE(h.peer("a").asks_control);
  EXPECT_EQ(h.s().control_candidate, "a");
  EXPECT_FALSE(h.s().control_holder);
  EXPECT_EQ(h.s().status, "원격지원을 일시정지했습니다.");
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":null,"type":"grant"})"}));
  EXPECT_EQ(h.out, (std::vector<std::string>{"REVOKED"}));
  // While paused files cannot be sent, but "cancel" still goes on to its own checks.
  h.command("send a C:\\x");
  EXPECT_EQ(h.s().status, "일시정지 중에는 전송할 수 없습니다.");
  h.command("cancel a");
  EXPECT_EQ(h.s().status, "상대 ID 앞부분을 입력하세요. list 명령으로 확인할 수 있습니다.");
  h.command("pause");
  EXPECT_FALSE(h.s().paused);
  EXPECT_FALSE(h.s().pause_flag->load());
  EXPECT_EQ(h.s().status, "원격지원을 재개했습니다.");
  EXPECT_TRUE(h.sent().empty());  // resuming revokes nothing
}

// Unlike a pause, which leaves a candidate behind, an explicit revoke forgets the candidate and
// also undoes the admission "a" gained by password.
TEST(CommandsTest, RevokeClearsTheCandidateAndThePasswordAdmission) {
  Harness h(true);
  h.s().control_candidate = "b";
  h.s().control_holder = "a";
  h.peer("a").password_authenticated = true;
  h.command("revoke");
  EXPECT_FALSE(h.s().control_candidate);
  EXPECT_FALSE(h.peer("a").password_authenticated);
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":null,"type":"grant"})"}));
}

// Approval and pause are checked before the channel: the third call gets the refusal for an
// unapproved operator although "a" is approved and still has no channel. Each refusal also goes to
// err, and the epoch stays 0 because no grant was made.
TEST(CommandsTest, ControlNeedsAnApprovedOperatorWithAChannel) {
  Harness h(true);
  h.command("control a");
  EXPECT_EQ(h.s().status, "승인된 상담원을 선택하세요.");
  h.peer("a").approved_name = "김";
  h.command("control a");
  EXPECT_EQ(h.s().status, "입력 채널 연결 중");
  h.s().paused = true;
  h.command("control a");
  EXPECT_EQ(h.s().status, "승인된 상담원을 선택하세요.");
  EXPECT_EQ(h.err.size(), 3u);
  EXPECT_EQ(h.s().epoch, 0u);
}

TEST(CommandsTest, CancelConnectRejectsAPeerStillWaitingForItsFirstScreen) {
  Harness h(true);
  // This reference points into the session's participants. The command below removes that entry,
  // so peer must not be used after it.
  Participant& peer = h.peer("a");
  peer.approved_name = "김";
  peer.ready = true;
  peer.awaiting_media = h.now;
  h.command("cancel-connect a");
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"a","type":"reject"})"}));
  EXPECT_EQ(h.out, (std::vector<std::string>{"LEFT a"}));
  EXPECT_EQ(h.s().status, "선택한 상담원의 연결 준비를 취소했습니다.");
  EXPECT_TRUE(h.s().participants.empty());
}

TEST(CommandsTest, OperatorRequestAndClipboardWords) {
  Harness h(false);
  h.command("request");
  EXPECT_EQ(h.s().status, "연결 중");
  // An attempt made without a connection to the host is not remembered, so the operator has to ask
  // again once connected.
  EXPECT_FALSE(h.s().control_requested);
  h.peer("host").one_step = true;
  h.out.clear();
  h.command("request");
  EXPECT_EQ(h.out, (std::vector<std::string>{kHelp}));
  h.command("clipboard-off");
  EXPECT_TRUE(h.s().clipboard_off);
  EXPECT_EQ(h.s().status, "텍스트와 탐색기 파일 공유를 껐습니다. 수동 파일 전송은 가능합니다.");
  h.command("clipboard-on");
  EXPECT_FALSE(h.s().clipboard_off);
  EXPECT_EQ(h.s().status, "클립보드 공유를 켰습니다.");
  // With a remote console the clipboard words no longer apply, so help is printed and the setting
  // keeps its earlier value.
  h.s().remote_console = true;
  h.out.clear();
  h.command("clipboard-off");
  EXPECT_EQ(h.out, (std::vector<std::string>{kHelp}));
  EXPECT_FALSE(h.s().clipboard_off);
}

// The two words form a pair around a dialog on this machine: the first raises the flag and the
// second lowers it.
TEST(CommandsTest, LocalDialogBrackets) {
  Harness h(true);
  h.command("local-dialog");
  EXPECT_TRUE(h.s().local_dialog_open);
  h.command("dialog-closed");
  EXPECT_FALSE(h.s().local_dialog_open);
}

}  // namespace
}  // namespace qb::call

namespace qb::call {
namespace {

TEST(CommandsTest, PeersResolveByUniquePrefix) {
  Harness h(true);
  h.link("abc1");
  h.link("abd2");
  h.peer("abc1").approved_name = "김";
  h.peer("abd2").approved_name = "이";
  h.peer("x").password_authenticated = true;
  // "abc" names one participant: the grant gets as far as its missing control channel.
  h.command("control abc");
  EXPECT_EQ(h.s().status, "입력 채널 연결 중");
  // "ab" names two: the argument stays as typed and is not approved.
  h.command("control ab");
  EXPECT_EQ(h.s().status, "승인된 상담원을 선택하세요.");
  // "abd" matches abd2 alone, so the command gets past peer lookup and stops at the missing file
  // channel. "zz" matches nobody and gets the hint to use list instead.
  h.command("send abd C:\\x");
  EXPECT_EQ(h.s().status, "파일 채널 연결 중");
  h.command("send zz");
  EXPECT_EQ(h.s().status, "상대 ID 앞부분을 입력하세요. list 명령으로 확인할 수 있습니다.");
}

// A connected participant without an approved name is listed under the fallback "고객".
TEST(CommandsTest, ListNamesEveryParticipant) {
  Harness h(true);
  h.link("a");
  h.link("b");
  h.peer("a").approved_name = "김";
  h.peer("c").request_name = "박";  // not connected: not listed
  h.command("list");
  EXPECT_EQ(h.out, (std::vector<std::string>{"a 김", "b 고객"}));
}

// Here the host is linked, yet the request is still refused: a connection without its control
// channel is not enough.
TEST(CommandsTest, OperatorRequestNeedsTheHostsControlChannel) {
  Harness h(false);
  h.link("host");
  h.command("request");
  EXPECT_EQ(h.s().status, "연결 중");
  EXPECT_FALSE(h.s().control_requested);
}

}  // namespace
}  // namespace qb::call
