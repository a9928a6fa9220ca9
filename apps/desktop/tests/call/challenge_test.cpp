/*
 * Runs password admission from both ends: the host, which issues a challenge and judges the proof,
 * and the operator, which answers one. Messages enter as JSON through signal, replies are taken
 * out with sent, and advance moves the time, so the 30 and 60 second limits can be hit exactly. A
 * request has to come before its proof, because the proof covers the nonce of that challenge.
 * Replies left unread would be counted with the next ones, so tests empty them between steps.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/hex.h"
#include "console/console_link.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// The bytes are fixed so that the session, the proof maker and the expected values can each
// rebuild the same key. The salt runs from a0 to af, which a test below looks for as hex text.
profile::Password device_key() {
  profile::Password p;
  for (std::size_t i = 0; i < p.salt.size(); ++i) p.salt[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  p.key = SecretBytes(key.data(), key.size());
  return p;
}

struct PasswordHost : Harness {
  // The joined message gives the session the id "host", which good_proof puts into its message.
  // Output from joining is cleared so that a test can check that nothing was printed.
  PasswordHost() : Harness(true) {
    s().access = new_access_state(device_key(), SecretString());
    signal(R"({"type":"joined","id":"host","code":"12345678","stable":true})");
    out.clear();
  }
  // Sends a password request and returns the challenge's nonce ("" when refused).
  std::string request(const std::string& id) {
    // Exactly one reply is expected, so earlier replies must already have been taken with sent.
    // The empty string for a refusal cannot be mistaken for a nonce, which has 64 characters.
    signal(R"({"type":"request","id":")" + id + R"(","name":"상담원","password":true})");
    auto texts = sent();
    EXPECT_EQ(texts.size(), 1u);
    const auto m = nlohmann::json::parse(texts.at(0));
    if (m["type"] == "auth-failed") return {};
    EXPECT_EQ(m["type"], "challenge");
    return m["nonce"].get<std::string>();
  }
  // Valid for this operator id and this nonce alone, since both are part of the signed message.
  std::string good_proof(const std::string& id, const std::string& nonce) {
    return make_proof(device_key(), proof_message("host", id, nonce));
  }
  void prove(const std::string& id, const std::string& proof) {
    signal(R"({"type":"proof","id":")" + id + R"(","proof":")" + proof + R"("})");
  }
};

// A desktop-service link made by hand: the picture cell (generation 4, 1920 x 1080) and the input
// queue, whose receiving end the test keeps to see what the session offers.
struct HandLink {
  // The pixel vector is empty, as these tests use just the size and the generation. Generation 4
  // comes back in the monitor name "CONSOLE-4" and in the input request.
  std::pair<WatchSender<console::ConsoleFrame>, WatchReceiver<console::ConsoleFrame>> frames =
      make_watch(console::ConsoleFrame{std::make_shared<const std::vector<std::uint32_t>>(), 1920, 1080, 4, true});
  std::pair<QueueSender<console::ConsoleInput>, QueueReceiver<console::ConsoleInput>> inputs =
      console::make_console_input_queue();
  // The link gets copies of the frame receiver and the input sender; the opposite ends stay here,
  // so the test can read or close the queue after the session has taken the link.
  console::ConsoleLink link() { return {frames.second, inputs.first, {}}; }
};

TEST(ChallengeTest, AGoodProofInTheInstalledHostsSessionLinksTheDesktopServiceFirst) {
  struct Case {
    const char* name;
    bool links;
  };
  for (const Case c : {Case{"the link is made", true}, Case{"the link fails", false}}) {
    SCOPED_TRACE(c.name);
    PasswordHost h;
    h.s().console_host = true;
    HandLink hand;
    int attempts = 0;
    // Counting the calls shows whether a link is reused. The captures are references, so the
    // session must not call this after the loop pass ends.
    h.s().screen_devices.link_desktop_service = [&]() -> Task<console::ConsoleLink> {
      ++attempts;
      if (!c.links) throw Error("화면 서비스 연결 시간이 초과되었습니다.");
      co_return hand.link();
    };
    // Copied before the proof, to show that a failed link leaves the monitor list as it was.
    const std::vector<screen::Monitor> before = h.s().monitors;
    const std::string nonce = h.request("op");
    h.prove("op", h.good_proof("op", nonce));
    EXPECT_EQ(attempts, 1);
    const auto texts = h.sent();
    ASSERT_EQ(texts.size(), 1u);
    if (c.links) {
      EXPECT_EQ(texts[0], R"({"to":"op","type":"approve"})");
      ASSERT_TRUE(h.s().console_link);
      ASSERT_EQ(h.s().monitors.size(), 1u);
      EXPECT_EQ(h.s().monitors[0], (screen::Monitor{"CONSOLE-4", 1920, 1080, 0, 0, true}));
      // While linked, the next operator's good proof admits at once.
      const std::string second = h.request("op2");
      h.prove("op2", h.good_proof("op2", second));
      EXPECT_EQ(attempts, 1);
      EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"op2","type":"approve"})"}));
    } else {
      // The proof was right, so the operator is told that it authenticated but the provider is
      // unavailable, not that authentication failed. It still gets no participant record.
      EXPECT_EQ(texts[0], R"({"providerUnavailable":true,"to":"op","type":"boot-authenticated"})");
      EXPECT_FALSE(h.s().console_link);
      EXPECT_EQ(h.s().monitors, before);
      EXPECT_EQ(find_participant(h.s(), "op"), nullptr);
    }
  }
}

TEST(ChallengeTest, HeldButtonsAreReleasedThroughTheLinkAndAFailedReleaseDropsItWithTheController) {
  PasswordHost h;
  h.s().console_host = true;
  HandLink hand;
  h.s().console_link = hand.link();
  release_input(h.s());
  // The release is already in the queue when release_input returns; it carries no completion and
  // names the link's generation, 4.
  std::optional<console::ConsoleInput> entry = hand.inputs.second.try_recv();
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->completion);
  EXPECT_EQ(entry->request, console::Request::input(4, nlohmann::json{{"type", "up"}}));

  // The console client is gone: the release fails, and the controller's removal goes on without
  // the link.
  hand.inputs.second.close();
  EXPECT_THROW(release_input(h.s()), Error);
  h.peer("op").approved_name = "상담원";
  h.peer("op2").approved_name = "상담원";
  // The participant being removed must hold control, so that its removal has to release the input
  // over the closed queue. Called directly, release_input throws; within the removal, the same
  // failure clears the link instead.
  h.s().control_holder = "op";
  h.run(remove_participant(h.s(), "op"));
  EXPECT_FALSE(h.s().console_link);
  EXPECT_FALSE(h.s().control_holder);
  EXPECT_FALSE(find_participant(h.s(), "op"));
}

TEST(ChallengeTest, ChallengeListsItsKeysInByteOrderWithTheSalt) {
  PasswordHost h;
  h.signal(R"({"type":"request","id":"op","password":true})");
  const auto texts = h.sent();
  ASSERT_EQ(texts.size(), 1u);
  // The nonce differs between runs, so the text is matched around it.
  EXPECT_TRUE(texts[0].starts_with(R"({"nonce":")")) << texts[0];
  EXPECT_NE(texts[0].find(R"(","salt":"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf","to":"op","type":"challenge"})"), std::string::npos);
  const auto nonce = nlohmann::json::parse(texts[0])["nonce"].get<std::string>();
  EXPECT_EQ(nonce.size(), 64u);
  EXPECT_TRUE(h.out.empty());  // a password request is not listed for the customer
  // The record exists while the proof is awaited, but without a request name.
  EXPECT_FALSE(h.s().participants.at("op").request_name);
}

TEST(ChallengeTest, ProofCountsBeforeThirtyWholeSeconds) {
  struct Case {
    Clock::duration after;
    // 29.9 s counts as 29 whole seconds and 30.5 s as 30. The proof itself is correct in both
    // rows, so lateness alone decides.
    bool admitted;
  } cases[] = {{29900ms, true}, {30500ms, false}};
  for (const auto& c : cases) {
    PasswordHost h;
    const std::string nonce = h.request("op");
    h.advance(c.after);
    h.prove("op", h.good_proof("op", nonce));
    const auto texts = h.sent();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], c.admitted ? R"({"to":"op","type":"approve"})" : R"({"to":"op","type":"auth-failed"})");
    const Participant* peer = find_participant(h.s(), "op");
    EXPECT_EQ(peer != nullptr && peer->password_authenticated, c.admitted);
    EXPECT_EQ(peer != nullptr && peer->approved_name.has_value(), c.admitted);
    EXPECT_EQ(peer == nullptr, !c.admitted) << "a refused operator leaves no record";
    // Any proof ends the challenge; a second one is ignored.
    h.prove("op", h.good_proof("op", nonce));
    EXPECT_TRUE(h.sent().empty());
  }
}

TEST(ChallengeTest, WrongOrMalformedProofsFail) {
  // In turn: the right length with a wrong value, an odd number of hex digits, text that is not
  // hex, and nothing. Malformed proofs count as failures just like wrong ones.
  for (std::string proof : {std::string(64, '0'), std::string(63, 'a'), std::string("zz"), std::string()}) {
    PasswordHost h;
    const std::string nonce = h.request("op");
    h.prove("op", proof);
    EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"op","type":"auth-failed"})"})) << proof;
    EXPECT_EQ(h.s().access.failures.size(), 1u);
  }
}

TEST(ChallengeTest, FiveFailuresAMinuteRefuseChallengesUntilTheOldestIsSixtySecondsOld) {
  PasswordHost h;
  // Failures land at seconds 0 to 4 and the loop ends at second 5. The 55 s added below bring the
  // clock to 60, so the first failure drops out, four remain and a challenge is issued again.
  for (int i = 0; i < 5; ++i) {
    const std::string id = "op" + std::to_string(i);
    h.request(id);
    h.prove(id, std::string(64, '0'));
    h.sent();
    h.advance(1s);
  }
  EXPECT_EQ(h.request("late"), "");  // refused without a challenge
  EXPECT_TRUE(h.s().participants.empty());
  h.advance(55s);  // the oldest failure is now exactly 60 s old
  EXPECT_NE(h.request("late"), "");
}

TEST(ChallengeTest, StaleFailuresAreDroppedBeforeAProofIsCounted) {
  PasswordHost h;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "old" + std::to_string(i);
    h.request(id);
    h.prove(id, std::string(64, '0'));
    h.sent();
  }
  h.advance(50s);
  // Both challenges are requested while four failures are on record, one below the limit. The bad
  // proof at second 51 makes five. At second 70 the first four are dropped and one is left;
  // counting before dropping would find five and refuse the good proof.
  const std::string nonce = h.request("good");
  h.request("bad");
  h.advance(1s);
  h.prove("bad", std::string(64, '0'));
  h.sent();
  ASSERT_EQ(h.s().access.failures.size(), 5u);
  h.advance(19s);  // the first four failures are now 70 s old; the challenge is 20 s old
  h.prove("good", h.good_proof("good", nonce));
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"good","type":"approve"})"}));
}

TEST(ChallengeTest, NoVerifierAnswersAuthFailed) {
  // This session has no device key installed, so the request is refused at once and no challenge
  // goes out.
  Harness h(true);
  h.signal(R"({"type":"request","id":"op","password":true})");
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"op","type":"auth-failed"})"}));
}

TEST(ChallengeTest, UnansweredChallengeExpiresAfterThirtySeconds) {
  PasswordHost h;
  h.request("op");
  h.advance(29s);
  // Expiry happens when run_host_screen runs, not when time advances: at 29 s it does nothing, at
  // 30 s it sends the refusal and removes the record.
  h.run(run_host_screen(h.s()));
  EXPECT_TRUE(h.sent().empty());
  h.advance(1s);
  h.run(run_host_screen(h.s()));
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"op","type":"auth-failed"})"}));
  EXPECT_TRUE(h.s().participants.empty());
}

TEST(ChallengeTest, PasswordAdmissionRespectsTheThreeOperatorLimit) {
  PasswordHost h;
  for (const char* id : {"a", "b", "c"}) {
    h.signal(std::string(R"({"type":"request","id":")") + id + R"("})");
    h.command(std::string("approve ") + id);
  }
  h.sent();
  // The limit is applied when the proof arrives, not at the request: with three operators
  // approved, the fourth still gets a challenge. Its good proof is then answered with "reject",
  // which differs from the reply to a wrong password.
  const std::string nonce = h.request("d");
  h.prove("d", h.good_proof("d", nonce));
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"to":"d","type":"reject"})"}));
}

struct OperatorCase : Harness {
  // The id "op" given here and the "host" in the challenge are the two ids that the expected
  // proofs are built from.
  OperatorCase() : Harness(false) { signal(R"({"type":"joined","id":"op"})"); }
  void challenge(const std::string& nonce, const std::string& salt) {
    signal(R"({"type":"challenge","id":"host","nonce":")" + nonce + R"(","salt":")" + salt + R"("})");
  }
};

TEST(ChallengeTest, OperatorAnswersWithTheSavedKeyCoveringTheNonceAsSent) {
  OperatorCase h;
  h.s().access = new_access_state(std::nullopt, SecretString(), device_key(), true);
  // Mixed case on purpose: the proof covers the nonce text as received, so changing its case
  // before signing would give a different proof.
  const std::string nonce = std::string(32, 'A') + std::string(32, 'b');
  h.challenge(nonce, to_hex(device_key().salt));
  const auto texts = h.sent();
  ASSERT_EQ(texts.size(), 1u);
  const std::string expected = make_proof(device_key(), proof_message("host", "op", nonce));
  EXPECT_EQ(texts[0], R"({"proof":")" + expected + R"(","type":"proof"})");
  EXPECT_TRUE(h.s().password_access);
  EXPECT_TRUE(h.s().access.key_to_save);  // kept for the contact
  // Answering uses up the saved key.
  EXPECT_FALSE(h.s().access.saved_key);
  // Nothing left: a second challenge is ignored.
  h.challenge(nonce, to_hex(device_key().salt));
  EXPECT_TRUE(h.sent().empty());
}

TEST(ChallengeTest, OperatorDerivesTheKeyFromTheTypedPassword) {
  OperatorCase h;
  h.s().access = new_access_state(std::nullopt, SecretString("correct horse battery"));
  // The key depends on the salt as well as the password, so the operator has to hash with the salt
  // from the challenge to reach the same proof.
  const profile::Password expected = profile::hash_device_password(SecretString("correct horse battery"), device_key().salt);
  const std::string nonce(64, 'c');
  h.challenge(nonce, to_hex(device_key().salt));
  EXPECT_EQ(h.sent(), (std::vector<std::string>{R"({"proof":")" + make_proof(expected, proof_message("host", "op", nonce)) +
                                                R"(","type":"proof"})"}));
  // The typed password is cleared once it has been used, and no key is set aside for saving.
  EXPECT_TRUE(h.s().access.typed_password.empty());
  EXPECT_FALSE(h.s().access.key_to_save);
}

TEST(ChallengeTest, OperatorRefusesBadSaltNonceAndChangedPassword) {
  struct Case {
    std::string nonce;
    std::string salt;
    const char* error;
  } cases[] = {
      {std::string(64, 'a'), std::string(30, '0'), "인증 오류"},
      {std::string(63, 'a'), to_hex(device_key().salt), "인증 요청 오류"},
      {std::string(63, 'a') + "g", to_hex(device_key().salt), "인증 요청 오류"},
      {std::string(64, 'a'), std::string(32, '1'), "고객 PC의 비밀번호가 변경되었습니다. 새 비밀번호를 입력하세요."},
  };
  for (const auto& c : cases) {
    OperatorCase h;
    h.s().access = new_access_state(std::nullopt, SecretString(), device_key());
    try {
      // The error comes out of the signal call itself, and no proof may have been sent by then.
      h.challenge(c.nonce, c.salt);
      FAIL() << c.error;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error);
    }
    EXPECT_TRUE(h.sent().empty());
  }
  // With neither a saved key nor a typed password, the challenge is ignored without an error.
  OperatorCase none;
  none.challenge(std::string(64, 'a'), to_hex(device_key().salt));  // nothing to answer with
  EXPECT_TRUE(none.sent().empty());
}

}  // namespace
}  // namespace qb::call
