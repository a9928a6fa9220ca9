// Operator login and logout over HTTP, throttling, token expiry and revocation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "origin.h"
#include "support/fixtures.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

// Both values go through form_encode, so an "@", "&" or blank inside an address or password cannot
// be mistaken for form syntax.
std::string form(const std::string& email, const std::string& password) {
  return "email=" + form_encode(email) + "&password=" + form_encode(password);
}

// Reads the system clock, not a steady one, because the login record's "expires" is compared with
// it as milliseconds since the epoch.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Login, AnswersTheLoginRecordTheDesktopReads) {
  ServerConfig config = loopback_config();
  config.public_origin = "WSS://Signal.Example.KR:443/";
  Harness h(config);
  // Taken before the request, so that the server's own clock reading falls between this value and
  // the later now_ms() call.
  std::int64_t before = now_ms();
  // The address is matched without regard to surrounding blanks or letter case.
  HttpResult r = post_form(h.port(), "/v1/auth/login", form("  Agent@Example.KR ", kAgentPassword));
  // Stops here on a refusal; parsing an error body as JSON would otherwise throw and hide the
  // status.
  ASSERT_EQ(r.status, 200u) << r.body;
  ASSERT_LT(r.body.size(), 4096u);
  json login = json::parse(r.body);
  // Pins the exact set of fields: email, name, origin, token and expires. A sixth field fails the
  // test even if these five are right.
  EXPECT_EQ(login.size(), 5u);
  EXPECT_EQ(login.at("email"), kAgentEmail);
  EXPECT_EQ(login.at("name"), kAgentName);
  EXPECT_EQ(login.at("origin"), "https://signal.example.kr");
  EXPECT_TRUE(is_lower_hex64(login.at("token").get<std::string>()));
  std::int64_t expires = login.at("expires");
  // The lifetime is 43200 s, or 43,200,000 ms. Issue time is unknown to the test, so expiry is
  // held between "before" and "now" plus that lifetime.
  EXPECT_GE(expires, before + 43200 * 1000LL);
  EXPECT_LE(expires, now_ms() + 43200 * 1000LL);
  // Every login gets a token of its own.
  EXPECT_NE(login_token(h.port()), login.at("token").get<std::string>());
}

TEST(Login, OriginFollowsThePublicOrigin) {
  struct Case {
    std::string public_origin;
    std::string login_origin;
  };
  // ws maps to http and wss to https. Port 80 is dropped for ws and 443 for wss, other ports stay,
  // and an IPv6 host keeps its brackets.
  const Case cases[] = {
      {"ws://127.0.0.1:8443", "http://127.0.0.1:8443"},
      {"ws://localhost:80", "http://localhost"},
      {"wss://signal.example.kr:8443", "https://signal.example.kr:8443"},
      {"wss://[::1]:443", "https://[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.public_origin);
    EXPECT_EQ(login_origin(parse_public_origin(c.public_origin)), c.login_origin);
  }
  // With the harness defaults the origin is built from the port the server really listens on, and
  // the HTTP and WebSocket forms must agree on it.
  Harness h;
  json login = json::parse(post_form(h.port(), "/v1/auth/login", form(kAgentEmail, kAgentPassword)).body);
  EXPECT_EQ(login.at("origin"), "http://127.0.0.1:" + std::to_string(h.port()));
  EXPECT_EQ(h.server().public_origin(), "ws://127.0.0.1:" + std::to_string(h.port()));
}

TEST(Login, WrongAddressPasswordOrSuspendedAccountGets401) {
  ServerConfig config = loopback_config();
  // This account is sent its correct password below, so the suspension alone accounts for its 401.
  config.accounts.push_back(make_account("paused@example.kr", "Paused", "pw-paused", true));
  Harness h(config);
  // The trailing blank shows that passwords are compared exactly, unlike addresses, which are
  // trimmed. The agent's address fails twice here, below the limit of five, so the answer stays
  // 401 and does not turn into 429.
  const std::pair<std::string, std::string> refused[] = {
      {kAgentEmail, "wrong"},
      {kAgentEmail, std::string(kAgentPassword) + " "},
      {"nobody@example.kr", kAgentPassword},
      {"paused@example.kr", "pw-paused"},
  };
  for (const auto& [email, password] : refused) {
    SCOPED_TRACE(email + " / " + password);
    EXPECT_EQ(post_form(h.port(), "/v1/auth/login", form(email, password)).status, 401u);
  }
}

TEST(Login, MalformedBodiesGet400And413) {
  Harness h;
  struct Case {
    std::string body;
    std::string content_type;
    unsigned status;
  };
  const std::string json_type = "application/json";
  const std::string form_type = "application/x-www-form-urlencoded";
  // In order: no fields, a missing password, a missing address, a cut-off escape, bytes that are
  // not UTF-8, a repeated field, and a good form under the wrong content type. The last body is 17
  // + 5000 = 5017 bytes and is refused for its size.
  const Case cases[] = {
      {"", form_type, 400},
      {"email=agent%40example.kr", form_type, 400},
      {"password=x", form_type, 400},
      {"email=a%4&password=x", form_type, 400},
      {"email=%ff%fe&password=x", form_type, 400},
      {"email=a&email=b&password=x", form_type, 400},
      {form(kAgentEmail, kAgentPassword), json_type, 400},
      {"email=a&password=" + std::string(5000, 'x'), form_type, 413},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that the 5017-byte body does not flood a failure message.
    SCOPED_TRACE(c.body.substr(0, 40));
    EXPECT_EQ(http_request(h.port(), "POST", "/v1/auth/login", c.body, {{"Content-Type", c.content_type}}).status,
              c.status);
  }
}

TEST(Login, FiveFailuresThrottleTheAddressEvenForTheRightPassword) {
  Harness h;
  // Guesses 0 to 4 still get a 401. The sixth request is the first to be throttled, and it carries
  // the right password, so a correct password does not lift the block.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post_form(h.port(), "/v1/auth/login", form(kAgentEmail, "guess" + std::to_string(i))).status, 401u);
  }
  EXPECT_EQ(post_form(h.port(), "/v1/auth/login", form(kAgentEmail, kAgentPassword)).status, 429u);
  // Failures are counted under the normalised address; changing its letter case does not open a
  // fresh allowance.
  EXPECT_EQ(post_form(h.port(), "/v1/auth/login", form("AGENT@example.kr", kAgentPassword)).status, 429u);
  // Other addresses are not affected. (The window sliding past is covered with a movable clock.)
  EXPECT_EQ(post_form(h.port(), "/v1/auth/login", form("other@example.kr", "x")).status, 401u);
}

// Depends on checks in progress counting against the limit. If only finished failures counted,
// several of the twelve could be let in before the first failure was recorded.
TEST(Login, ParallelGuessesCannotPassTheLimit) {
  Harness h;
  std::vector<std::thread> guessers;
  std::atomic<int> refused{0};
  std::atomic<int> throttled{0};
  for (int i = 0; i < 12; ++i) {
    // The index is captured by value because the loop changes it while the threads run; the
    // counters are shared by reference and therefore atomic.
    guessers.emplace_back([&, i] {
      unsigned status = post_form(h.port(), "/v1/auth/login", form(kAgentEmail, "guess" + std::to_string(i))).status;
      (status == 401 ? refused : throttled)++;
      EXPECT_TRUE(status == 401 || status == 429) << status;
    });
  }
  // Joining first makes the totals final: 5 refused and 12 - 5 = 7 throttled.
  for (auto& t : guessers) t.join();
  EXPECT_EQ(refused.load(), 5);
  EXPECT_EQ(throttled.load(), 7);
}

TEST(Login, LogoutRevokesTheTokenAndAcceptsUnknownOnes) {
  Harness h;
  Joined host = h.host();
  std::string target = "/v1/join/" + host.joined.at("code").get<std::string>();
  std::string token = login_token(h.port());
  // A second token of the same account, to show that logout ends one login and not the others.
  std::string other = login_token(h.port());
  EXPECT_EQ(post_form(h.port(), "/v1/auth/logout", "token=" + token).status, 200u);
  EXPECT_EQ(h.upgrade_status(target, with_bearer(token)), 401u);
  EXPECT_EQ(h.upgrade_status(target, with_bearer(other)), 101u);
  // Logging out twice, with an unknown token or with a malformed one still answers 200. Only a
  // body without a token field is a 400.
  EXPECT_EQ(post_form(h.port(), "/v1/auth/logout", "token=" + token).status, 200u);
  EXPECT_EQ(post_form(h.port(), "/v1/auth/logout", "token=" + std::string(64, '0')).status, 200u);
  EXPECT_EQ(post_form(h.port(), "/v1/auth/logout", "token=not-a-token").status, 200u);
  EXPECT_EQ(post_form(h.port(), "/v1/auth/logout", "").status, 400u);
}

TEST(Login, TokensExpire) {
  ServerConfig config = loopback_config();
  // The first upgrade has to happen within one second of the login. The invite code outlives the
  // test, so the later 401 comes from the token.
  config.token_ttl_s = 1;
  Harness h(config);
  Joined host = h.host();
  std::string target = "/v1/join/" + host.joined.at("code").get<std::string>();
  std::string token = login_token(h.port());
  EXPECT_EQ(h.upgrade_status(target, with_bearer(token)), 101u);
  // 100 ms more than the lifetime, to be clearly past the expiry.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(h.upgrade_status(target, with_bearer(token)), 401u);
}

}  // namespace
}  // namespace qb::signal::test
