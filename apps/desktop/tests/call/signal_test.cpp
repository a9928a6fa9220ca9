/*
 * Feeds raw signaling JSON and typed commands into a call session and checks what the session
 * makes of them. A Harness plays one side, the host when its first argument is true and the
 * operator when it is false; a second argument of false gives a host that asks the customer
 * through a callback instead of a window. After signal() or command() the tests read the session
 * state, the printed lines in out and the outgoing messages. sent() hands over the queued messages
 * and empties the queue, so a later check sees just what came after it. Time is the harness's own
 * now, moved by advance().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "base/error.h"
#include "call/session_internal.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// The length is measured with both ends included: the longest accepted text here has 17 letters,
// and one letter more yields an empty string. A number under type, or a message that is an array
// instead of an object, also yields the empty string rather than an exception.
TEST(SignalVocabularyTest, TypeCountsOnlyAsTextOfThreeToSeventeenBytes) {
  struct Case {
    const char* message;
    const char* type;
  } cases[] = {{R"({"type":"ice"})", "ice"},
               {R"({"type":"approval-expired"})", "approval-expired"},
               {R"({"type":"abcdefghijklmnopq"})", "abcdefghijklmnopq"},
               {R"({"type":"abcdefghijklmnopqr"})", ""},
               {R"({"type":"ab"})", ""},
               {R"({"type":7})", ""},
               {R"(["ice"])", ""}};
  for (const auto& c : cases) EXPECT_EQ(signal_type(nlohmann::json::parse(c.message)), c.type) << c.message;
}

// Control characters go before the length is cut: if the leading newline took one of the 40
// places, 39 letters would be left. U+0085 is encoded as C2 85 and U+00A0 as C2 A0, so looking at
// the lead byte is not enough; the first is a control character and goes, the second is not and
// stays, even at the end of the name.
TEST(SignalVocabularyTest, NamesLoseControlCharactersAndKeepForty) {
  const std::string fifty(50, 'a');
  EXPECT_EQ(sanitize_peer_name("\n" + fifty + "\n"), std::string(40, 'a'));
  EXPECT_EQ(sanitize_peer_name("김\x7f상\xc2\x85담\xc2\xa0"), "김상담\xc2\xa0");
  EXPECT_EQ(sanitize_peer_name(""), "");
  // The limit counts characters, not bytes: 45 syllables of three UTF-8 bytes each are cut to 40,
  // which makes 120 bytes and leaves no syllable split.
  std::string korean;
  for (int i = 0; i < 45; ++i) korean += "가";
  EXPECT_EQ(sanitize_peer_name(korean).size(), 40u * 3);
}

// The installed host's tray session records that it hosts only once the server confirmed a host
// registration with a code; a failed mark or a confirmation that lacks a piece ends the session.
TEST(SignalTest, TheInstalledHostsTraySessionMarksDesktopStartedOnAConfirmedJoin) {
  const std::string unconfirmed = "서버에서 호스트 등록을 확인하지 못했습니다.";
  struct Case {
    const char* what;
    const char* joined;
    bool tray = true;         // the installed host's tray session
    bool verifier = true;     // with a device password
    bool console_host = false;
    bool mark_fails = false;
    // Expected calls of the mark. A mark that throws has still been called once, because the
    // counter goes up before the throw.
    int marks;
    std::string error;
  } cases[] = {
      {"confirmed", R"({"type":"joined","id":"h1","role":"host","code":"12345678"})", true, true, false, false, 1, ""},
      {"no role", R"({"type":"joined","id":"h1","code":"12345678"})", true, true, false, false, 0, unconfirmed},
      {"operator role", R"({"type":"joined","id":"h1","role":"operator","code":"12345678"})", true, true, false, false, 0,
       unconfirmed},
      {"empty id", R"({"type":"joined","id":"","role":"host","code":"12345678"})", true, true, false, false, 0, unconfirmed},
      {"seven digits", R"({"type":"joined","id":"h1","role":"host","code":"1234567"})", true, true, false, false, 0,
       unconfirmed},
      {"no code", R"({"type":"joined","id":"h1","role":"host"})", true, true, false, false, 0, unconfirmed},
      {"the mark fails", R"({"type":"joined","id":"h1","role":"host","code":"12345678"})", true, true, false, true, 1,
       "설치형 호스트의 장치 설정에 접근할 수 없습니다."},
      {"another executable", R"({"type":"joined","id":"h1"})", false, true, false, false, 0, ""},
      {"no device password", R"({"type":"joined","id":"h1"})", true, false, false, false, 0, ""},
      {"the boot host's session", R"({"type":"joined","id":"h1"})", true, true, true, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(true);
    int marks = 0;
    // An unset hook is what makes this a session of another executable: a bare joined message then
    // passes without a role or a code.
    if (c.tray) {
      h.s().mark_desktop_started = [&marks, fails = c.mark_fails] {
        ++marks;
        if (fails) throw Error("설치형 호스트의 장치 설정에 접근할 수 없습니다.");
      };
    }
    // A default Password is enough here, because what counts is that a verifier is present.
    if (c.verifier) h.s().access.verifier = profile::Password{};
    h.s().console_host = c.console_host;
    std::string error;
    // A refused confirmation comes out of the handler as an exception. Its text is caught here,
    // and an empty string means that the join was accepted.
    try {
      h.signal(c.joined);
    } catch (const Error& e) {
      error = e.message();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(marks, c.marks);
  }
}

// The number 1 does not count as true for stable. inviteMs becomes the lifetime from now: 5000
// gives 5 s, 9000000 is cut to 600 s, and a negative or fractional value gives the same 600 s
// instead of an error. The stable code without inviteMs has no expiry.
TEST(SignalTest, HostJoinedSetsCodeExpiryAndStableOnlyWhenLiterallyTrue) {
  struct Case {
    const char* joined;
    bool stable;
    std::optional<Clock::duration> expiry;
  } cases[] = {
      {R"({"type":"joined","id":"h1","code":"12345678","stable":true})", true, std::nullopt},
      {R"({"type":"joined","id":"h1","code":"12345678","stable":1,"inviteMs":5000})", false, 5s},
      {R"({"type":"joined","id":"h1","code":"12345678","inviteMs":9000000})", false, 600s},
      {R"({"type":"joined","id":"h1","code":"12345678","inviteMs":-5})", false, 600s},
      {R"({"type":"joined","id":"h1","code":"12345678","inviteMs":2.5})", false, 600s},
  };
  for (const auto& c : cases) {
    Harness h(true);
    h.signal(c.joined);
    EXPECT_EQ(h.s().stable, c.stable) << c.joined;
    EXPECT_EQ(h.s().address, "h1");
    EXPECT_EQ(h.s().access_code, "12345678");
    if (c.expiry) {
      ASSERT_TRUE(h.s().invite_expiry) << c.joined;
      EXPECT_EQ(*h.s().invite_expiry - h.now, *c.expiry) << c.joined;
    } else {
      EXPECT_FALSE(h.s().invite_expiry);
    }
    EXPECT_EQ(h.out, (std::vector<std::string>{"SESSION 12345678 h1"}));
  }
}

// An unusable approvalMs leaves the operator without a deadline, unlike inviteMs, where a bad
// value falls back to 600 s. Zero is usable: it sets a deadline equal to now, which is not the
// same as having none. 120000 ms is cut to 90 s.
TEST(SignalTest, OperatorApprovalWaitIsANonNegativeIntegerCappedAtNinetySeconds) {
  struct Case {
    const char* value;
    std::optional<Clock::duration> wait;
  } cases[] = {{"120000", 90s}, {"30000", 30s}, {"0", 0s}, {"2.5", std::nullopt}, {"-1", std::nullopt},
               {"\"30000\"", std::nullopt}};
  for (const auto& c : cases) {
    Harness h(false);
    h.signal(std::string(R"({"type":"joined","id":"op","approvalMs":)") + c.value + "}");
    const auto& deadline = h.s().approval_deadline;
    if (c.wait) {
      ASSERT_TRUE(deadline) << c.value;
      EXPECT_EQ(*deadline - h.now, *c.wait);
    } else {
      EXPECT_FALSE(deadline) << c.value;
    }
  }
}

TEST(SignalTest, InviteNeedsEightDigitsAndWithoutLifetimeExpiresAtOnce) {
  Harness h(true);
  h.signal(R"({"type":"joined","id":"h","code":"11111111"})");
  // A code of seven digits is dropped without an error, and the code from the join stays in force.
  h.signal(R"({"type":"invite","code":"1234567"})");
  EXPECT_EQ(h.s().access_code, "11111111");
  // Set by hand so that a renewal is under way, which the accepted invite has to clear. That
  // invite carries no lifetime, so its expiry is the present moment and not the 600 s that a
  // joined message with a bad inviteMs gets.
  h.s().renew_sent = h.now;
  h.signal(R"({"type":"invite","code":"22222222"})");
  EXPECT_EQ(h.s().access_code, "22222222");
  EXPECT_EQ(h.s().invite_expiry, h.now);
  EXPECT_FALSE(h.s().renew_sent);
  EXPECT_EQ(h.s().status, "새 코드가 발급됐습니다. 기존 연결은 유지됩니다.");
  EXPECT_EQ(h.out.back(), "INVITE 22222222");
}

TEST(SignalTest, RequestIsListedWithItsCleanedNameAndDeadline) {
  Harness h(true);
  // The JSON parser turns the escape in the name into a real control byte before the name is
  // cleaned, so the test covers bytes that arrive in escaped form. The host cuts approvalMs to the
  // same 90 s as the operator does.
  h.signal(R"({"type":"request","id":"op1","name":"상담원\u0001 김","approvalMs":120000})");
  EXPECT_EQ(h.s().participants.at("op1").request_name, "상담원 김");
  EXPECT_EQ(*h.s().participants.at("op1").request_deadline - h.now, 90s);
  EXPECT_EQ(h.out, (std::vector<std::string>{"REQUEST op1 상담원 김"}));
  EXPECT_TRUE(h.sent().empty());  // under the window the request waits for the customer
}

TEST(SignalTest, ApprovalAdmitsThreeAndRefusesTheFourth) {
  Harness h(true);
  // The four requests are listed before the first approval, so the limit of three is on approvals
  // and not on waiting requests.
  for (const char* id : {"a", "b", "c", "d"}) h.signal(std::string(R"({"type":"request","id":")") + id + R"("})");
  for (const char* id : {"a", "b", "c", "d"}) EXPECT_TRUE(h.command(std::string("approve ") + id));
  // nlohmann::json keeps object keys sorted, which is why "to" comes before "type" in the expected
  // text whatever order they were filled in. The refusal for d has no reason field, unlike the one
  // that answers a reject command.
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"a","type":"approve"})", R"({"to":"b","type":"approve"})",
                                                R"({"to":"c","type":"approve"})", R"({"to":"d","type":"reject"})"}));
  EXPECT_EQ(approved_count(h.s()), 3u);
  EXPECT_FALSE(find_participant(h.s(), "d")) << "the refused request leaves no record";
  EXPECT_EQ(h.s().control_candidate, "a");  // the first approval in the window only
  EXPECT_TRUE(h.command("approve a"));      // no longer pending: nothing sent
  EXPECT_TRUE(h.sent().empty());
}

TEST(SignalTest, NoControlCandidateOutsideThePlainWindowHost) {
  // An approval alone does not make a control candidate: the fixture flag rules it out, and so
  // does a holder who is already in place. The last mode turns the window off as well as setting
  // the flag.
  for (int mode = 0; mode < 3; ++mode) {
    Harness h(true);
    if (mode == 0) h.s().fixture = true;
    if (mode == 1) h.s().control_holder = "x";
    // The comma operator keeps both assignments under the if. A semicolon in its place would set
    // fixture in each mode and hide what mode 1 tests.
    if (mode == 2) h.s().window_session = false, h.s().fixture = true;
    h.signal(R"({"type":"request","id":"a"})");
    h.command("approve a");
    EXPECT_FALSE(h.s().control_candidate) << mode;
  }
}

TEST(SignalTest, RejectIsDeclined) {
  Harness h(true);
  h.signal(R"({"type":"request","id":"a"})");
  h.command("reject a");
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"reason":"declined","to":"a","type":"reject"})"}));
  EXPECT_TRUE(h.s().participants.empty());
}

TEST(SignalTest, ConsoleHostAsksTheCustomerWithoutStallingTheSession) {
  Harness h(true, false);
  // asked tells the test that the question is open, and answer keeps it open until the test
  // decides. This fixes the order of events between the two threads without a sleep.
  std::promise<void> asked;
  std::promise<bool> answer;
  // get() is const on a shared_future but not on a future, so the lambda can call it on its
  // captured copy without being mutable, and the lambda itself stays copyable.
  auto answer_future = answer.get_future().share();
  h.s().ask_customer = [&asked, answer_future](const std::string& question) {
    EXPECT_EQ(question, "김 님에게 화면 공유와 탐색기 파일 복사를 허용할까요?");
    asked.set_value();
    return answer_future.get();
  };
  h.signal(R"({"type":"request","id":"op","name":"김"})");
  // The handler has returned while the question is still open: other messages are handled.
  asked.get_future().wait();
  h.signal(R"({"type":"renew-unavailable"})");
  EXPECT_EQ(h.s().status, "코드를 재발급할 수 없습니다. 잠시 후 다시 시도하세요.");
  // Before the customer answers, the host has sent one grant with a null recipient and nothing
  // addressed to op.
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":null,"type":"grant"})"}));
  answer.set_value(true);
  // The answer comes back as a command in the session's own event queue, not as a direct change
  // from the asking thread. The approve message goes out when the session handles that event.
  auto queued = h.events.recv_blocking();
  ASSERT_TRUE(queued);
  ASSERT_TRUE(std::holds_alternative<event::Command>(*queued));
  EXPECT_EQ(std::get<event::Command>(*queued).line, "approve op");
  EXPECT_TRUE(h.run(handle_session_event(h.s(), std::move(*queued))));
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"op","type":"approve"})"}));
}

TEST(SignalTest, AFloodOfJoinRequestsOpensOneQuestionAtATimeAndLeavesTheBlockingPoolFree) {
  Harness h(true, false);
  std::mutex mutex;
  std::condition_variable changed;
  // These are guarded by mutex because the questions run on other threads than the test. most_open
  // records the largest number open at once.
  int open = 0, most_open = 0, asked = 0;
  bool release = false;
  h.s().ask_customer = [&](const std::string&) {
    std::unique_lock lock(mutex);
    ++asked;
    most_open = std::max(most_open, ++open);
    changed.notify_all();
    // Waiting gives up the mutex, so a second question could get in here and raise most_open to 2
    // if the session did not hold it back.
    changed.wait(lock, [&] { return release; });
    --open;
    return false;
  };
  constexpr int kRequests = 40;  // more than the blocking pool has threads
  for (int i = 0; i < kRequests; ++i) h.signal(nlohmann::json{{"type", "request"}, {"id", "op" + std::to_string(i)}}.dump());
  {
    std::unique_lock lock(mutex);
    // Without this wait the blocking job below could run before the first question has opened, and
    // its success would prove nothing.
    changed.wait(lock, [&] { return asked == 1; });
  }
  // While the first box is open, blocking jobs (the signaling writer's sends among them) still run.
  EXPECT_EQ(h.run(run_blocking([] { return 7; })), 7);
  {
    std::lock_guard lock(mutex);
    // release stays true, so the open question ends and the other 39 return as soon as they are
    // asked.
    release = true;
    changed.notify_all();
  }
  for (int i = 0; i < kRequests; ++i) {
    auto queued = h.events.recv_blocking();
    ASSERT_TRUE(queued);
    EXPECT_EQ(std::get<event::Command>(*queued).line, "reject op" + std::to_string(i)) << "answers keep their order";
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, kRequests);
  EXPECT_EQ(most_open, 1);
}

TEST(SignalTest, AQuestionWhoseSessionEndedBeforeItsTurnIsNotShown) {
  std::promise<void> first_open;
  std::promise<bool> first_answer;
  std::atomic<int> asked{0};
  // The first question blocks until the test answers it. A further one through this callback would
  // be counted and agreed to, so asked tells whether the ended session's question was shown.
  auto ask = [&](const std::string&) {
    if (asked.fetch_add(1) == 0) {
      first_open.set_value();
      return first_answer.get_future().get();
    }
    return true;
  };
  // Held by pointer so that this session can be destroyed in the middle of the test, while its
  // question is still in line.
  auto ended = std::make_unique<Harness>(true, false);
  Harness other(true, false);
  other.s().ask_customer = ask;
  ended->s().ask_customer = ask;
  other.signal(R"({"type":"request","id":"a"})");
  first_open.get_future().wait();
  ended->signal(R"({"type":"request","id":"b"})");  // waits behind the open question
  // The session has to end before the first answer is given. The other way round, its question
  // could come up while the session is still alive.
  ended.reset();
  first_answer.set_value(false);
  auto queued = other.events.recv_blocking();
  ASSERT_TRUE(queued);
  EXPECT_EQ(std::get<event::Command>(*queued).line, "reject a");
  // Another question after it shows that the line has moved past the ended session's one.
  std::promise<void> third;
  // This callback leaves asked alone, so the final count of 1 belongs to question a; had b been
  // shown, it would be 2.
  other.s().ask_customer = [&](const std::string&) {
    third.set_value();
    return true;
  };
  other.signal(R"({"type":"request","id":"c"})");
  third.get_future().wait();
  EXPECT_EQ(asked.load(), 1);
}

TEST(SignalTest, ConsoleQuestionThatCannotBeShownIsARefusal) {
  Harness h(true, false);
  // The return type is spelled out because a body that just throws would be deduced as void. The
  // exception turns into a reject command in the queue, the same path that a customer's no takes.
  h.s().ask_customer = [](const std::string&) -> bool { throw Error("no desktop"); };
  h.signal(R"({"type":"request","id":"op"})");
  auto queued = h.events.recv_blocking();
  ASSERT_TRUE(queued);
  EXPECT_EQ(std::get<event::Command>(*queued).line, "reject op");
}

TEST(SignalTest, ReadyCountsOnlyForApprovedAndAsksForIceOnce) {
  Harness h(true);
  // On the host a ready from an id without a record is ignored and creates none, so a peer cannot
  // get in ahead of its approval.
  h.signal(R"({"type":"ready","id":"stranger"})");
  EXPECT_TRUE(h.s().participants.empty());
  h.signal(R"({"type":"request","id":"a"})");
  h.signal(R"({"type":"request","id":"b"})");
  h.command("approve a");
  h.command("approve b");
  // Takes the two approve messages out of the queue, so the next check sees just what the ready
  // messages caused.
  h.sent();
  h.signal(R"({"type":"ready","id":"a"})");
  h.signal(R"({"type":"ready","id":"b"})");
  // Two peers became ready but one request went out, because the servers are kept in the session
  // and not per peer.
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"type":"ice"})"}));
  EXPECT_EQ(h.s().participants.at("a").awaiting_media, h.now);
  EXPECT_EQ(h.out.back(), "READY b");
  h.signal(R"({"type":"ice","servers":[{"urls":["stun:127.0.0.1"]}]})");
  EXPECT_TRUE(h.s().ice_servers);
  // Removing one of two keeps the ICE state; removing the last clears it.
  h.signal(R"({"type":"left","id":"a"})");
  EXPECT_TRUE(h.s().ice_servers);
  h.signal(R"({"type":"left","id":"b"})");
  EXPECT_FALSE(h.s().ice_servers);
  // The mark of a sent request goes together with the servers, which puts the ICE state back to
  // where it was before the first ready.
  EXPECT_FALSE(h.s().ice_requested);
  EXPECT_EQ(h.out.back(), "LEFT b");
  EXPECT_TRUE(h.s().participants.empty());
}

// A bad field falls back on its own without spoiling the rest. A console value of 1 is not true, a
// device with capital hex digits is replaced by the text for a missing fixed ID, and a name that
// is absent or not text becomes "고객 PC".
TEST(SignalTest, OperatorReadyReadsConsoleDeviceAndName) {
  struct Case {
    const char* ready;
    bool console;
    const char* device;
    const char* name;
  } cases[] = {
      {R"({"type":"ready","id":"h","console":1,"device":"D-0123456789abcdef01234567","name":"사무실"})", false,
       "D-0123456789abcdef01234567", "사무실"},
      {R"({"type":"ready","id":"h","console":true,"device":"D-0123456789ABCDEF01234567"})", true, "고정 ID 미제공",
       "고객 PC"},
      {R"({"type":"ready","id":"h","name":5})", false, "고정 ID 미제공", "고객 PC"},
  };
  for (const auto& c : cases) {
    Harness h(false);
    // Gives the operator an approval deadline first, so that the check below can show ready
    // clearing it.
    h.signal(R"({"type":"joined","id":"op","approvalMs":5000})");
    h.signal(c.ready);
    EXPECT_EQ(h.s().remote_console, c.console) << c.ready;
    ASSERT_TRUE(h.s().peer_info);
    EXPECT_EQ(h.s().peer_info->device, c.device);
    EXPECT_EQ(h.s().peer_info->name, c.name);
    EXPECT_FALSE(h.s().approval_deadline);
    // The wait for media starts at ready just when the host is not a console.
    EXPECT_EQ(h.s().participants.at("h").awaiting_media.has_value(), !c.console);
  }
}

TEST(SignalTest, ControlMessageReleasesOnlyWhenItNamesSomeoneElse) {
  {
    Harness h(false);
    // Gives the session its own id, op, so that the first control message names the session itself
    // and releases nothing.
    h.signal(R"({"type":"joined","id":"op"})");
    h.s().control_holder = "h";
    h.signal(R"({"type":"control","id":"op"})");
    EXPECT_EQ(h.s().control_holder, "h");
    EXPECT_EQ(h.out.back(), R"(CONTROL "op")");
    // While the peer is marked one_step, a null id does not release control; the same message does
    // once the mark is off. The id is printed as JSON, so a text keeps its quotes and null has
    // none.
    h.peer("h").one_step = true;
    h.signal(R"({"type":"control","id":null})");
    EXPECT_EQ(h.s().control_holder, "h");
    h.peer("h").one_step = false;
    h.signal(R"({"type":"control","id":null})");
    EXPECT_FALSE(h.s().control_holder);
    EXPECT_EQ(h.s().status, "원격 제어가 해제되었습니다.");
    EXPECT_EQ(h.out.back(), "CONTROL null");
  }
}

TEST(SignalTest, EndingMessages) {
  {
    Harness h(false);
    // An interruption surfaces as NetworkLost, while a server error surfaces as an Error that
    // carries the text to show.
    EXPECT_THROW(h.signal(R"({"type":"interrupted"})"), NetworkLost);
  }
  {
    Harness h(true);
    try {
      h.signal(R"({"type":"error","message":"코드가 없습니다."})");
      // FAIL() records the failure and returns from the test, so the catch below cannot swallow
      // it.
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "코드가 없습니다.");
    }
    try {
      h.signal(R"({"type":"error","message":3})");
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "서버에서 요청을 처리하지 못했습니다.");
    }
  }
  {
    Harness h(false);
    // With password access a host-waiting message ends in an Error. In the next test, without
    // password access and with a malformed device, the message has no effect.
    h.s().password_access = true;
    EXPECT_THROW(h.signal(R"({"type":"host-waiting","device":"D-12"})"), Error);
  }
}

TEST(SignalTest, UnknownAndOtherRoleMessagesChangeNothing) {
  Harness h(false);
  // The messages are ignored for different reasons: an unknown type, two meant for a host, an
  // array, an object without a type, and a device that is not valid. An exception from one of them
  // would fail the test too.
  for (const char* m : {R"({"type":"hello"})", R"({"type":"request","id":"x"})", R"({"type":"invite","code":"12345678"})",
                        R"([1,2])", R"({"id":"x"})", R"({"type":"host-waiting","device":"bad"})"}) {
    h.signal(m);
  }
  EXPECT_TRUE(h.s().participants.empty());
  EXPECT_TRUE(h.s().access_code.empty());
  EXPECT_TRUE(h.sent().empty());
  EXPECT_TRUE(h.out.empty());
}

TEST(SignalTest, ApprovalExpiredSetsTheTextEvenWhenNobodyWasRemoved) {
  Harness h(false);
  // The LEFT line is printed as well, just as remove_participant prints it for an id without a
  // record.
  h.signal(R"({"type":"approval-expired","id":"nobody"})");
  EXPECT_EQ(h.s().status, "90초가 지나 승인 요청이 만료됐습니다.");
  EXPECT_EQ(h.out, (std::vector<std::string>{"LEFT nobody"}));
}

TEST(SignalTest, IceRefusalIsRetriedByTheTick) {
  Harness h(true);
  h.signal(R"({"type":"request","id":"a"})");
  h.command("approve a");
  h.signal(R"({"type":"ready","id":"a"})");
  // Takes the approve and the first ice request out of the queue, so that the checks below count
  // just the retries.
  h.sent();
  h.signal(R"({"type":"error","code":"ice-unavailable"})");
  EXPECT_EQ(h.s().status, "직접 연결을 시도합니다. 중계 서버는 12초 후 다시 확인합니다.");
  // A refusal stores an empty list, which is a value and not a missing one, so the direct attempt
  // can go on without relay servers.
  EXPECT_EQ(h.s().ice_servers, nlohmann::json::array());
  // The first retry is due 12 s after the refusal: nothing at 11 s, one request at 12 s. With no
  // reply to it the next comes 20 s later, again checked one second before and exactly on time.
  h.advance(11s);
  h.run(run_session_tick(h.s()));
  EXPECT_TRUE(h.sent().empty());
  h.advance(1s);
  h.run(run_session_tick(h.s()));
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"type":"ice"})"}));
  h.advance(19s);
  h.run(run_session_tick(h.s()));
  EXPECT_TRUE(h.sent().empty());
  h.advance(1s);
  h.run(run_session_tick(h.s()));
  EXPECT_EQ(h.sent().size(), 1u);
  // An empty server list still counts as a recovery and puts the retry count back to 0.
  h.signal(R"({"type":"ice","servers":[]})");
  EXPECT_EQ(h.s().status, "중계 서버 연결이 복구되었습니다.");
  EXPECT_EQ(h.s().ice_retry_count, 0);
}

TEST(SignalTest, FullSignalingQueueEndsTheHandler) {
  Harness h(true);
  // sent() is not called in this loop, so the 64 reject messages pile up and fill the queue; the
  // requests send nothing under the window. The reject for the last request is the 65th and finds
  // no room.
  for (int i = 0; i < 64; ++i) {
    h.signal(R"({"type":"request","id":"r)" + std::to_string(i) + R"("})");
    h.command("reject r" + std::to_string(i));
  }
  h.signal(R"({"type":"request","id":"last"})");
  // The command's error is shown and the session goes on.
  EXPECT_TRUE(h.command("reject last"));
  EXPECT_FALSE(h.err.empty());
  EXPECT_EQ(h.s().status, h.err.back());
}

}  // namespace
}  // namespace qb::call

namespace qb::call {
namespace {

TEST(RemoveParticipantTest, UnknownIdOnlyClearsTheSupportStateAndPrints) {
  Harness h(true);
  h.s().support_state = SupportState{};
  h.peer("a").approved_name = "김";
  h.peer("a").ready = true;
  // An empty list is still a value, so the check below can tell kept servers from cleared ones.
  h.s().ice_servers = nlohmann::json::array();
  h.run(remove_participant(h.s(), "zz"));
  EXPECT_FALSE(h.s().support_state);
  EXPECT_TRUE(h.s().participants.at("a").approved_name);
  EXPECT_TRUE(h.s().ice_servers);
  EXPECT_EQ(h.out, (std::vector<std::string>{"LEFT zz"}));
}

TEST(RemoveParticipantTest, EveryTableForgetsTheId) {
  Harness h(true);
  Session& s = h.s();
  const std::string id = "a";
  s.control_candidate = id;
  s.control_holder = id;
  s.clipboard_peer = id;
  s.file_clipboard.peer_id = id;
  s.file_clipboard.clip_lease = "lease";
  s.others = {{"a", "김"}, {"b", "이"}};
  Participant& peer = h.peer(id);
  peer.request_name = "김";
  peer.challenge = Challenge{};
  peer.approved_name = "김";
  peer.ready = true;
  // The negotiation task sleeps for an hour, so the join at the end returns quickly just when the
  // removal has aborted it.
  h.link(id).negotiation = OwnedTask(spawn_task(h.runtime->executor(), sleep_for(std::chrono::hours(1))));
  // The handle is taken before the removal because the link and its OwnedTask are destroyed with
  // the record. The reference peer is invalid from then on as well and is not used again.
  const TaskHandle negotiation = h.link(id).negotiation.handle();
  h.peer("b").approved_name = "이";
  h.run(remove_participant(s, id));
  EXPECT_FALSE(s.control_candidate || s.control_holder || s.clipboard_peer || s.file_clipboard.peer_id);
  EXPECT_TRUE(s.file_clipboard.clip_lease.empty());
  EXPECT_EQ(s.others, (std::vector<std::pair<std::string, std::string>>{{"b", "이"}}));
  EXPECT_EQ(s.participants.size(), 1u);
  EXPECT_TRUE(s.participants.contains("b"));
  h.run(negotiation.join());  // the record's tasks end with it: aborted, or this waits an hour
}

TEST(RemoveParticipantTest, ConsoleHostReleasesItsScreenWithTheLastOperator) {
  Harness h(true);
  h.s().console_host = true;
  h.s().monitors = screen::fixture_monitors();
  h.peer("a").approved_name = "김";
  h.peer("b").approved_name = "이";
  // b is still approved after this removal, so the monitors stay; they are released when the
  // second removal leaves no approved operator.
  h.run(remove_participant(h.s(), "a"));
  EXPECT_FALSE(h.s().monitors.empty());
  h.run(remove_participant(h.s(), "b"));
  EXPECT_TRUE(h.s().monitors.empty());
}

TEST(SignalTest, OperatorKeepsAnOfferUntilItsConnectionExists) {
  Harness h(false);
  // On the operator's side ready itself creates the record, with no approval before it.
  h.signal(R"({"type":"ready","id":"host"})");
  h.signal(R"({"type":"signal","from":"stranger","description":{"type":"offer","sdp":"a"}})");
  // An answer is not stored even from a known peer, and an offer from an unknown one does not
  // create a record.
  h.signal(R"({"type":"signal","from":"host","description":{"type":"answer","sdp":"b"}})");
  EXPECT_FALSE(find_participant(h.s(), "stranger"));
  EXPECT_FALSE(h.s().participants.at("host").pending_offer);
  h.signal(R"({"type":"signal","from":"host","description":{"type":"offer","sdp":"c"}})");
  const auto& offer = h.s().participants.at("host").pending_offer;
  ASSERT_TRUE(offer);
  // What is kept is the description object itself, not the signal message around it.
  EXPECT_EQ((*offer)["sdp"], "c");
}

}  // namespace
}  // namespace qb::call
