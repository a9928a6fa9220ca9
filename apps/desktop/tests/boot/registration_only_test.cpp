/*
 * Tests password registration at two levels, without network, real waiting or randomness. The
 * first tests hand messages straight to a RegistrationExchange: a joined sets the host id, a
 * request draws a nonce and gives a challenge, and a proof over host id, operator id and nonce is
 * admitted or refused. The loop tests run serve_registration as a coroutine, with a scripted
 * connection as the server's end and a virtual clock driving the keep-alive and send limits. Since
 * the nonces are counted, a test can work out a right proof before the challenge exists. The last
 * test covers the request's URL and authorization header.
 */
#include "boot/registration_only.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/hex.h"
#include "profile/password_proof.h"
#include "../profile/error_text.h"
#include "virtual_clock.h"

namespace qb::boot {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The salt bytes 0 to 15 appear in a challenge as "000102...0e0f", the text the tests expect; the
// key runs from 0xA0 to 0xBF.
profile::Password verifier() {
  profile::Password p;
  for (std::size_t i = 0; i < 16; ++i) p.salt[i] = static_cast<std::uint8_t>(i);
  p.key = SecretBytes(32);
  for (std::size_t i = 0; i < 32; ++i) p.key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return p;
}

// Nonces 11..11, 22..22, ...: each draw tells which challenge it was.
RegistrationExchange::RandomSource counting_random() {
  // The count is shared through a pointer, so copies of the source, which a std::function may
  // make, go on counting together and don't start again at 1.
  auto draws = std::make_shared<std::uint8_t>(0);
  return [draws] {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(static_cast<std::uint8_t>(0x11 * ++*draws));
    return bytes;
  };
}

// The hex text of the nonce of one draw: draw 3 is 32 bytes of 0x33, that is 64 times '3'. It
// holds for draws 1 to 15.
std::string nonce_of(int draw) { return std::string(64, "0123456789abcdef"[draw]); }

std::string text(const json& m) { return m.dump(); }

// The exchange with a clock the test moves.
struct Exchange {
  // Members are initialised in the order they are declared, so the key has to stand before the
  // exchange built from it.
  profile::Password key = verifier();
  RegistrationExchange exchange{key, counting_random()};
  Clock::time_point start = Clock::now();
  Clock::duration at{0};

  std::vector<std::string> got(const json& m) { return exchange.on_text(text(m), start + at); }
  // For messages that must get exactly one reply. Without a reply it gives an empty string, so the
  // caller's comparison fails instead of reading past an empty vector.
  std::string one(const json& m) {
    const auto replies = got(m);
    EXPECT_EQ(replies.size(), 1u) << m.dump();
    return replies.empty() ? std::string() : replies[0];
  }
  // A proof is bound to the host id, the operator and the nonce. The host id can be changed to
  // make a well-formed proof that must still fail.
  std::string proof_for(const std::string& op, int draw, const std::string& host = "host-1") {
    return profile::make_proof(key, profile::proof_message(host, op, nonce_of(draw)));
  }
};

std::string failed(const std::string& to) { return R"({"to":")" + to + R"(","type":"auth-failed"})"; }
std::string admitted(const std::string& to) { return R"({"to":")" + to + R"(","type":"boot-authenticated"})"; }

// The id is a json value and not a string, so a test can send one of the wrong type, such as
// joined(7); the password and the proof below work the same way.
json joined(json id = "host-1") { return {{"type", "joined"}, {"id", id}, {"role", "host"}}; }
json request(const std::string& id, json password = true) {
  return {{"type", "request"}, {"id", id}, {"name", "상담원"}, {"password", password}};
}
json proof(const std::string& id, json value) { return {{"type", "proof"}, {"id", id}, {"proof", value}}; }

TEST(RegistrationExchangeTest, AChallengeCarriesItsFieldsInAlphabeticalOrderAndAGoodProofIsAdmitted) {
  Exchange e;
  EXPECT_TRUE(e.got(joined()).empty());
  EXPECT_EQ(e.exchange.host_id(), "host-1");
  EXPECT_EQ(e.one(request("op-1")), R"({"nonce":")" + nonce_of(1) +
                                        R"(","salt":"000102030405060708090a0b0c0d0e0f","to":"op-1","type":"challenge"})");
  EXPECT_EQ(e.one(proof("op-1", e.proof_for("op-1", 1))), admitted("op-1"));
  EXPECT_EQ(e.exchange.failed_proofs(), 0u);
  // The challenge was used up.
  EXPECT_EQ(e.one(proof("op-1", e.proof_for("op-1", 1))), failed("op-1"));
}

TEST(RegistrationExchangeTest, RequestsAreRefusedUnlessJoinedWithPasswordTrueAndUnderTheLimits) {
  // The last case marks the limit: with three challenges pending even op-1, which holds one of
  // them, is refused and can't renew its nonce. With fewer pending it can, as the next test shows.
  const struct {
    const char* what;
    std::vector<json> before;
    json request;
  } cases[] = {
      {"before any joined", {}, request("op-1")},
      {"joined without a usable id", {joined(7)}, request("op-1")},
      {"password as a string", {joined()}, request("op-1", "true")},
      {"password missing", {joined()}, json{{"type", "request"}, {"id", "op-1"}}},
      {"password false", {joined()}, request("op-1", false)},
      {"three challenges pending, even for one of them",
       {joined(), request("op-1"), request("op-2"), request("op-3")},
       request("op-1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exchange e;
    for (const json& m : c.before) e.got(m);
    EXPECT_EQ(e.one(c.request), failed("op-1"));
  }
}

TEST(RegistrationExchangeTest, ARepeatedRequestReplacesItsNonce) {
  Exchange e;
  e.got(joined());
  e.got(request("op-1"));
  e.got(request("op-2"));
  // Two pending: the same operator asks again and gets a new nonce; the old one is void.
  EXPECT_NE(e.one(request("op-1")).find(nonce_of(3)), std::string::npos);
  EXPECT_EQ(e.exchange.pending_challenges(), 2u);
  // The nonce is the one from the first draw. Draw 3 has replaced it, so this proof fails although
  // it was right for its own challenge.
  EXPECT_EQ(e.one(proof("op-1", e.proof_for("op-1", 1))), failed("op-1"));
  // A failed proof uses up the challenge, so op-1 must ask again before it can succeed; that is
  // draw 4, after 1 and 3 for op-1 and 2 for op-2.
  e.got(request("op-1"));
  EXPECT_EQ(e.one(proof("op-1", e.proof_for("op-1", 4))), admitted("op-1"));
}

TEST(RegistrationExchangeTest, ProofsAreCheckedByFormChallengeAndTime) {
  // A challenge lives for less than 30 seconds: 29 s is still in time and 30 s is too late. Upper
  // case digits are accepted, but the length must be exactly 64.
  const struct {
    const char* what;
    std::function<json(Exchange&)> proof;  // given after joined and op-1's request (nonce 1)
    Clock::duration at;                    // when the proof arrives
    bool admitted;
  } cases[] = {
      {"lower case", [](Exchange& e) { return e.proof_for("op-1", 1); }, 0s, true},
      {"upper case",
       [](Exchange& e) {
         std::string p = e.proof_for("op-1", 1);
         for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return p;
       },
       0s, true},
      {"29 s after the challenge", [](Exchange& e) { return e.proof_for("op-1", 1); }, 29s, true},
      {"30 s after the challenge", [](Exchange& e) { return e.proof_for("op-1", 1); }, 30s, false},
      {"63 digits", [](Exchange& e) { return e.proof_for("op-1", 1).substr(1); }, 0s, false},
      {"65 digits", [](Exchange& e) { return e.proof_for("op-1", 1) + "0"; }, 0s, false},
      {"not hexadecimal", [](Exchange&) { return std::string(64, 'g'); }, 0s, false},
      {"a number", [](Exchange&) { return json(5); }, 0s, false},
      {"for another operator", [](Exchange& e) { return e.proof_for("op-2", 1); }, 0s, false},
      {"for another host id", [](Exchange& e) { return e.proof_for("op-1", 1, "host-2"); }, 0s, false},
      {"under another key",
       [](Exchange& e) {
         profile::Password other = verifier();
         other.key[0] ^= 1;
         return profile::make_proof(other, profile::proof_message("host-1", "op-1", nonce_of(1)));
       },
       0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exchange e;
    e.got(joined());
    e.got(request("op-1"));
    // The clock moves only after the request, so this value is the age of the challenge when the
    // proof arrives.
    e.at = c.at;
    EXPECT_EQ(e.one(proof("op-1", c.proof(e))), c.admitted ? admitted("op-1") : failed("op-1"));
    EXPECT_EQ(e.exchange.failed_proofs(), c.admitted ? 0u : 1u);
    // The challenge is gone after one proof, right or wrong, so there is a single try for each
    // nonce.
    EXPECT_EQ(e.exchange.pending_challenges(), 0u);
  }
}

TEST(RegistrationExchangeTest, AProofWithoutItsChallengeFailsAndCounts) {
  // Two ways to have no challenge: op-1 never asked, or it asked and then left, which drops its
  // challenge without a reply.
  for (const bool left : {false, true}) {
    Exchange e;
    e.got(joined());
    if (left) {
      e.got(request("op-1"));
      EXPECT_TRUE(e.got(json{{"type", "left"}, {"id", "op-1"}}).empty());
    }
    EXPECT_EQ(e.one(proof("op-1", e.proof_for("op-1", 1))), failed("op-1"));
    EXPECT_EQ(e.exchange.failed_proofs(), 1u);
  }
}

TEST(RegistrationExchangeTest, FiveFailuresWithinAMinuteRefuseEverythingUntilTheOldestIs60SecondsOld) {
  Exchange e;
  e.got(joined());
  // Failures at 0, 1, 2, 3 and 4 seconds. A proof without a challenge counts as well, so no
  // request is needed first.
  for (int i = 0; i < 5; ++i) {
    e.at = std::chrono::seconds(i);
    EXPECT_EQ(e.one(proof("op-1", std::string(64, '0'))), failed("op-1"));
  }
  EXPECT_EQ(e.exchange.failed_proofs(), 5u);
  e.at = 59s;
  EXPECT_EQ(e.one(request("op-2")), failed("op-2"));
  // A right proof is refused too, and counts no further failure.
  EXPECT_EQ(e.one(proof("op-2", e.proof_for("op-2", 1))), failed("op-2"));
  EXPECT_EQ(e.exchange.failed_proofs(), 5u);
  // At 60 s the first failure leaves the window.
  e.at = 60s;
  // The nonce is still the first draw: the request refused at 59 s took nothing from the random
  // source.
  EXPECT_EQ(e.one(request("op-2")), R"({"nonce":")" + nonce_of(1) +
                                        R"(","salt":"000102030405060708090a0b0c0d0e0f","to":"op-2","type":"challenge"})");
  // The failure at 0 s has just turned 60 seconds old and dropped out, leaving those at 1 to 4 s.
  // Four is below the limit, so requests are answered again.
  EXPECT_EQ(e.exchange.failed_proofs(), 4u);
  EXPECT_EQ(e.one(proof("op-2", e.proof_for("op-2", 1))), admitted("op-2"));
}

TEST(RegistrationExchangeTest, MessagesWithoutAUsableIdOrOfOtherKindsAreIgnored) {
  Exchange e;
  e.got(joined());
  // These get no reply at all, not even auth-failed. The last three are valid JSON but not
  // objects, and have to be passed over without an error.
  const json ignored[] = {
      request(std::string(65, 'x')),
      {{"type", "request"}, {"id", ""}, {"password", true}},
      {{"type", "request"}, {"id", 12}, {"password", true}},
      {{"type", "request"}, {"password", true}},
      {{"type", "ready"}, {"id", "op-1"}},
      {{"type", 5}, {"id", "op-1"}},
      json::array({1, 2}),
      "text",
      nullptr,
  };
  for (const json& m : ignored) EXPECT_TRUE(e.got(m).empty()) << m.dump();
  // 64 bytes is still an id.
  EXPECT_EQ(e.got(request(std::string(64, 'x'))).size(), 1u);
  // A joined with a numeric id still resets the host id.
  e.got(joined(9));
  EXPECT_EQ(e.exchange.host_id(), "");
  // Text that isn't complete JSON is different from an unknown message: on_text throws. The
  // comparison covers the first 25 characters, the length of the expected phrase.
  EXPECT_EQ(qb::test::error_text([&] { e.exchange.on_text("{\"type\":", e.start); }).substr(0, 25), "EOF while parsing a value");
}

// The server's end of the connection, driven by the test: frames it sends arrive on the queue,
// what the loop sends is recorded ("text ...", "ping", "pong ...").
class ScriptedConnection final : public RegistrationConnection {
 public:
  explicit ScriptedConnection(test::VirtualClock& clock) : clock_(clock) {
    std::tie(frames_tx, frames_rx_) = make_queue<RegistrationFrame>(64);
  }
  QueueReceiver<RegistrationFrame>& frames() override { return frames_rx_; }
  // Each send completes at once unless stall_sends is set.
  Task<> send_text(std::string text) override { return record("text " + text); }
  Task<> send_ping() override { return record("ping"); }
  Task<> send_pong(std::string payload) override { return record("pong " + payload); }

  void from_server(RegistrationFrame::Kind kind, std::string data = {}) {
    frames_tx.try_send(RegistrationFrame{kind, std::move(data)});
  }
  std::vector<std::string> sent;
  // A send that the server never takes (its buffer is full): it stays pending.
  bool stall_sends = false;
  QueueSender<RegistrationFrame> frames_tx;

 private:
  // The text is taken by value, so the coroutine keeps its own copy while it is suspended and does
  // not refer to a caller's temporary.
  Task<> record(std::string what) {
    sent.push_back(std::move(what));
    // An hour of virtual time, far beyond the loop's 5-second limit for a send, so the limit comes
    // first.
    if (stall_sends) co_await clock_.sleep_for(std::chrono::hours(1));
  }
  test::VirtualClock& clock_;
  QueueReceiver<RegistrationFrame> frames_rx_;
};

// The order of the members matters: the clock is built on the io_context and the connection on the
// clock, so each must be declared after what it uses.
struct Served {
  asio::io_context io;
  test::VirtualClock clock{io};
  ScriptedConnection connection{clock};
  Enrollment enrollment;
  StopSender stop_tx;
  StopReceiver stop_rx;
  bool done = false;
  std::exception_ptr failure;
  Served() {
    std::tie(stop_tx, stop_rx) = make_stop_signal();
    enrollment.verifier = verifier();
  }
  // Runs the loop to its end; what it threw ("" for a normal end).
  std::string run() {
    // The loop gets its time only through these two functions, so minutes of keep-alive pass
    // without real waiting and elapsed() can be compared exactly.
    RegistrationClock c{[this] { return clock.now(); },
                        [this](Clock::time_point t) { return clock.sleep_until(t); }};
    test::start(io, serve_registration(connection, enrollment, stop_rx, c, counting_random()), done, failure);
    EXPECT_TRUE(clock.run_until([this] { return done; }));
    if (!failure) return "";
    try {
      std::rethrow_exception(failure);
    } catch (const Error& e) {
      // Only Error is turned into text; an exception of another type leaves run() and fails the
      // test.
      return e.message();
    }
  }
};

using Kind = RegistrationFrame::Kind;

TEST(RegistrationLoopTest, ASilentServerGetsAPingAt60SecondsAndTheRunEndsAt120) {
  Served s;
  EXPECT_EQ(s.run(), kKeepAliveLapsed);
  EXPECT_EQ(s.clock.elapsed(), 120s);
  // One ping and no second: at 120 s the loop finds the first one unanswered and ends instead of
  // asking again.
  EXPECT_EQ(s.connection.sent, std::vector<std::string>{"ping"});
}

TEST(RegistrationLoopTest, PongsKeepTheConnectionAndPingsAreAnsweredWithTheirPayload) {
  Served s;
  // A Pong after each Ping, and one Ping of the server's own.
  s.clock.at(61s, [&] { s.connection.from_server(Kind::pong); });
  s.clock.at(70s, [&] { s.connection.from_server(Kind::ping, "abc"); });
  s.clock.at(121s, [&] { s.connection.from_server(Kind::pong); });
  s.clock.at(200s, [&] { s.stop_tx.send(true); });
  EXPECT_EQ(s.run(), "");
  EXPECT_EQ(s.clock.elapsed(), 200s);
  // The loop pings at 60, 120 and 180 s. The pongs at 61 and 121 s answer the first two, the
  // server's own ping at 70 s is answered between them, and the stop at 200 s comes before the
  // third would lapse at 240 s.
  EXPECT_EQ(s.connection.sent, (std::vector<std::string>{"ping", "pong abc", "ping", "ping"}));
}

TEST(RegistrationLoopTest, TheExchangeRunsOverTheConnectionOneReplyPerMessage) {
  Served s;
  s.connection.from_server(Kind::text, text(joined()));
  s.connection.from_server(Kind::binary, "ignored");
  s.connection.from_server(Kind::text, text(request("op-1")));
  // The proof is made before the loop has sent its challenge, which works because the first nonce
  // drawn is known to be nonce_of(1).
  s.connection.from_server(Kind::text,
                           text(proof("op-1", profile::make_proof(verifier(), profile::proof_message("host-1", "op-1", nonce_of(1))))));
  s.connection.from_server(Kind::close);
  EXPECT_EQ(s.run(), "");
  // Five frames give two sends: the joined and the binary frame get no answer, and the close ends
  // the run after the earlier replies have gone out.
  ASSERT_EQ(s.connection.sent.size(), 2u);
  EXPECT_EQ(s.connection.sent[0].rfind("text {\"nonce\":", 0), 0u);
  EXPECT_EQ(s.connection.sent[1], "text " + admitted("op-1"));
}

TEST(RegistrationLoopTest, EndsNormallyOrWithTheErrorOfWhatTheServerSent) {
  // The limit is 16384 bytes and holds for binary frames too, although their content is otherwise
  // ignored: 16385 bytes end the run with an error in both kinds.
  const struct {
    const char* what;
    std::function<void(Served&)> script;
    std::string ends;
  } cases[] = {
      {"a Close frame", [](Served& s) { s.connection.from_server(Kind::close); }, ""},
      {"the end of the stream", [](Served& s) { s.connection.frames_tx.reset(); }, ""},
      {"the registration's stop", [](Served& s) { s.stop_tx.send(true); }, ""},
      {"a stream error", [](Served& s) { s.connection.from_server(Kind::failed, "연결이 끊겼습니다."); },
       "연결이 끊겼습니다."},
      {"an oversized text", [](Served& s) { s.connection.from_server(Kind::text, std::string(16385, ' ')); },
       "서버에서 받은 메시지가 너무 깁니다."},
      {"an oversized binary frame", [](Served& s) { s.connection.from_server(Kind::binary, std::string(16385, 'x')); },
       "서버에서 받은 메시지가 너무 깁니다."},
      {"text that is not JSON", [](Served& s) { s.connection.from_server(Kind::text, "hello"); },
       "expected value at line 1 column 1"},
      // 16384 bytes of white space around an object are still a message.
      {"the largest message, then a close",
       [](Served& s) {
         // 2 + 16382 = 16384 bytes, exactly the limit. The empty object gets no reply, and the
         // close then ends the run normally.
         s.connection.from_server(Kind::text, "{}" + std::string(16382, ' '));
         s.connection.from_server(Kind::close);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Served s;
    s.clock.at(1s, [&] { c.script(s); });
    EXPECT_EQ(s.run(), c.ends);
    // The script runs at 1 s, so an end at exactly 1 s shows that the event itself stopped the
    // loop and not a keep-alive limit.
    EXPECT_EQ(s.clock.elapsed(), 1s);
  }
}

TEST(RegistrationLoopTest, ASendThatTakesLongerThan5SecondsEndsTheRun) {
  Served s;
  s.connection.stall_sends = true;
  // The server's ping makes the loop send a pong, and that pong is the send that stalls. The run
  // then ends at 5 s, long before the first keep-alive ping.
  s.connection.from_server(Kind::ping, "");
  EXPECT_EQ(s.run(), kSendLapsed);
  EXPECT_EQ(s.clock.elapsed(), 5s);
}

TEST(RegistrationRequestTest, TheRequestCarriesAuthThenNameAndTheBearerCredential) {
  Enrollment e;
  e.server = "wss://signal.example.kr";
  e.credential = SecretString(std::string(64, 'f'));
  // The name is encoded as in a form: UTF-8 bytes as percent escapes and a space as "+".
  EXPECT_EQ(registration_url(e, std::string("사무실 PC")).href(),
            "wss://signal.example.kr/v1/boot-host?auth=password&name=%EC%82%AC%EB%AC%B4%EC%8B%A4+PC");
  // An empty name is sent as it is; only a name that is absent altogether gets the default one.
  EXPECT_EQ(registration_url(e, std::string()).href(), "wss://signal.example.kr/v1/boot-host?auth=password&name=");
  EXPECT_EQ(registration_url(e, std::nullopt).href(),
            "wss://signal.example.kr/v1/boot-host?auth=password&name=Quillbeam+%ED%98%B8%EC%8A%A4%ED%8A%B8");
  EXPECT_EQ(registration_authorization(e).view(), "Authorization: Bearer " + std::string(64, 'f'));
  // A line break inside the credential would end the header line and begin another, so the header
  // is refused instead of built.
  e.credential = SecretString("abc\r\nX-Injected: 1");
  EXPECT_EQ(qb::test::error_text([&] { registration_authorization(e); }), "잘못된 인증 헤더입니다.");
  e.server = "ws://signal.example.kr";
  EXPECT_EQ(qb::test::error_text([&] { registration_url(e, std::nullopt); }), "외부 서버에는 wss:// 주소가 필요합니다.");
}

}  // namespace
}  // namespace qb::boot
