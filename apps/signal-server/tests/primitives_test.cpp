// The building blocks on their own: digests and key derivation against published vectors,
// identifiers, form decoding, origins, settings, tokens and throttling with a movable clock.
#include <gtest/gtest.h>

#include <set>

#include "accounts.h"
#include "config.h"
#include "crypto.h"
#include "form.h"
#include "ice.h"
#include "identity.h"
#include "origin.h"

namespace qb::signal {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One iteration checks the plain HMAC step of the key derivation, and 4096 checks the chaining.
// Both ask for 32 bytes, exactly one SHA-256 output block. The salt is a named string because the
// calls receive a pointer and length into it.
TEST(Crypto, MatchesPublishedVectors) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string salt = "salt";
  EXPECT_EQ(to_hex(pbkdf2_sha256("password", {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, 1, 32)),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(to_hex(pbkdf2_sha256("password", {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, 4096, 32)),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
  // RFC 2202-style HMAC-SHA1 example, base64 as the TURN credential carries it.
  EXPECT_EQ(hmac_sha1_base64("key", "The quick brown fox jumps over the lazy dog"), "3nybhbi3iqa8ino29wqQcBydtNk=");
}

// Input may mix letter cases but output is lower case: "00ff7Fa0" becomes four bytes and returns
// as "00ff7fa0". An odd number of digits or a character outside hex is refused.
TEST(Crypto, HexRoundTripAndRefusals) {
  Bytes out;
  ASSERT_TRUE(from_hex("00ff7Fa0", out));
  EXPECT_EQ(out, (Bytes{0x00, 0xff, 0x7f, 0xa0}));
  EXPECT_EQ(to_hex(out), "00ff7fa0");
  for (const char* bad : {"0", "0g", "zz", "abc"}) EXPECT_FALSE(from_hex(bad, out)) << bad;
}

// The id is "D-" plus the first 24 hex digits of the SHA-256 of the credential. The "abc" digest
// in the Crypto test starts with ba7816bf8f01cfea414140de, which is the id's tail here.
TEST(Identity, PcIdIsTheCredentialsDigestPrefix) {
  EXPECT_EQ(pc_id_from_credential("abc"), "D-ba7816bf8f01cfea414140de");
  // Although this credential looks like 64 hex digits, it is hashed as text and not decoded to 32
  // bytes first.
  std::string credential(64, 'a');
  std::string pc = pc_id_from_credential(credential);
  EXPECT_TRUE(is_pc_id(pc));
  EXPECT_EQ(pc, "D-" + sha256_hex(credential).substr(0, 24));
}

TEST(Identity, FormsOfCredentialsPcIdsAndCodes) {
  struct Case {
    std::string text;
    bool hex64, pc_id, code;
  };
  // The three forms do not overlap: no row is true in more than one column. The refused rows sit
  // next to the accepted ones, being one character too long or short, in the wrong case, or with a
  // wrong separator, digit or leading blank.
  const Case cases[] = {
      {std::string(64, 'f'), true, false, false},
      {std::string(63, 'f'), false, false, false},
      {std::string(64, 'F'), false, false, false},
      {std::string(65, '0'), false, false, false},
      {"D-" + std::string(24, '9'), false, true, false},
      {"D-" + std::string(23, '9'), false, false, false},
      {"D-" + std::string(24, 'A'), false, false, false},
      {"d-" + std::string(24, '0'), false, false, false},
      {"D_" + std::string(24, '0'), false, false, false},
      {"D-" + std::string(23, '0') + "g", false, false, false},
      {"00000000", false, false, true},
      {"1234567", false, false, false},
      {"123456789", false, false, false},
      {"1234567a", false, false, false},
      {" 12345678", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_lower_hex64(c.text), c.hex64);
    EXPECT_EQ(is_pc_id(c.text), c.pc_id);
    EXPECT_EQ(is_access_code(c.text), c.code);
  }
}

// With 100,000,000 possible codes, 2000 draws should give about 0.02 repeats, so allowing up to
// nine still catches a weak generator without random failures. Seeing ten different first digits
// proves that codes starting with 0 occur and keep their zero.
TEST(Identity, AccessCodesAreEightDigitsAndVary) {
  std::set<std::string> seen;
  std::set<char> first_digits;
  for (int i = 0; i < 2000; ++i) {
    std::string code = random_access_code();
    ASSERT_TRUE(is_access_code(code)) << code;
    seen.insert(code);
    first_digits.insert(code[0]);
  }
  EXPECT_GT(seen.size(), 1990u);
  EXPECT_EQ(first_digits.size(), 10u);
}

// Uniqueness is demanded over 100,000 ids from one source. The insert reports a duplicate through
// its second member, and the assertion stops at the first one.
TEST(Identity, PeerIdsNeverRepeat) {
  PeerIdSource ids;
  PeerIdSource other;
  std::set<std::string> seen;
  for (int i = 0; i < 100000; ++i) {
    std::string id = ids.next();
    ASSERT_EQ(id.size(), 16u);
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id << " at " << i;
  }
  // Another source (another server run) uses another key: its ids look unrelated.
  EXPECT_EQ(seen.count(other.next()), 0u);
  // Two new sources are compared on their first id, which would be equal if the key or starting
  // state were fixed.
  EXPECT_NE(PeerIdSource().next(), PeerIdSource().next());
}

// A "+" becomes a blank, %2B a real plus, and %EA%B0%80 the three UTF-8 bytes of one Korean
// syllable. A field with no "=" counts as present and empty, which callers can tell from an absent
// one by the nullopt.
TEST(Form, DecodesLikeTheDesktopEncodes) {
  auto f = Form::parse("email=kim%40example.kr&password=a+b%2Bc%EA%B0%80&empty=&flag");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->get("email"), "kim@example.kr");
  EXPECT_EQ(f->get("password"), "a b+c가");
  EXPECT_EQ(f->get("empty"), "");
  EXPECT_EQ(f->get("flag"), "");
  EXPECT_EQ(f->get("absent"), std::nullopt);
  // A repeated field does not make the parse fail, but reading it yields nothing, so neither value
  // can win by position. The caller has to treat it as missing.
  EXPECT_EQ(Form::parse("a=1&a=2")->get("a"), std::nullopt);
  // Escapes must be complete and hexadecimal, and the decoded bytes must be valid UTF-8. The last
  // case breaks that rule in the name, not in the value.
  for (const char* bad : {"a=%", "a=%4", "a=%zz", "a=%ff", "%c3%28=1"}) EXPECT_FALSE(Form::parse(bad)) << bad;
}

// The "?" belongs to neither half. A target without one returns whole, with an empty query. The
// results are views, so the target text must outlive them.
TEST(Form, SplitsTargets) {
  EXPECT_EQ(split_target("/v1/host?stable=1&name=x"), (std::pair<std::string_view, std::string_view>{"/v1/host", "stable=1&name=x"}));
  EXPECT_EQ(split_target("/v1/join/12345678"), (std::pair<std::string_view, std::string_view>{"/v1/join/12345678", ""}));
}

TEST(Origin, NormalisesAndRefuses) {
  struct Case {
    std::string in, out;
  };
  // Scheme and host are lowered, trailing slashes dropped even when doubled, and the port removed
  // only when it is the default for that scheme. Port 8443 therefore stays while 443 for wss and
  // 80 for ws go.
  const Case good[] = {
      {"wss://Signal.Example.KR", "wss://signal.example.kr"},
      {"wss://signal.example.kr:443/", "wss://signal.example.kr"},
      {"WS://127.0.0.1:8443//", "ws://127.0.0.1:8443"},
      {"ws://[::1]:80", "ws://[::1]"},
      {"wss://[::1]:8443", "wss://[::1]:8443"},
  };
  for (const auto& c : good) EXPECT_EQ(parse_public_origin(c.in).text(), c.out) << c.in;
  // An origin is scheme, host and optional port, nothing more. Refused are other schemes, an empty
  // host, a path, query, fragment or user part, an unclosed bracket, and ports that are empty,
  // zero, not numeric or above 65535.
  for (const char* bad : {"https://signal.example.kr", "signal.example.kr", "wss://", "wss://h/v1",
                          "wss://h?x", "wss://h#f", "wss://u@h", "wss://h:0", "wss://h:70000", "wss://h:x",
                          "wss://[::1", "wss://h:"}) {
    EXPECT_THROW(parse_public_origin(bad), std::invalid_argument) << bad;
  }
}

// Values differ from the defaults, so a key that was accepted but not stored would show up in the
// checks that follow.
TEST(Config, ReadsEveryKeyAndResolvesFiles) {
  json root = json::parse(R"({
    "listen": "[::1]:9443", "public_origin": "wss://s.example", "tls": {"cert": "c.pem", "key": "/k.pem"},
    "accounts": [{"email": " A@B.kr ", "name": "A", "salt_hex": "00112233445566778899aabbccddeeff",
                  "key_hex": "0000000000000000000000000000000000000000000000000000000000000000", "suspended": true}],
    "token_ttl_s": 60, "enrollments": [{"pc_id": "D-000000000000000000000000", "name": "N"}],
    "ice": {"stun": ["stun:s"], "turn": {"urls": ["turn:t"], "secret": "x", "ttl_s": 100}},
    "invite_ms": 1000, "approval_ms": 2000, "max_operators": 2, "max_message_bytes": 65536,
    "login_max_failures": 3, "login_window_s": 10, "renew_interval_ms": 5, "idle_timeout_ms": 7,
    "rate_limit_per_s": 8, "rate_limit_seconds": 9, "max_pending_joins": 4, "max_connections": 5,
    "log_file": "l.log", "log_stderr": false})");
  // The second argument is the directory for relative file names: "c.pem" becomes /etc/qb/c.pem
  // and the log file follows suit, while the absolute "/k.pem" is left as it is.
  ServerConfig c = parse_config(root, "/etc/qb");
  EXPECT_EQ(c.listen.host, "::1");
  EXPECT_EQ(c.listen.port, 9443);
  EXPECT_EQ(c.tls->cert, "/etc/qb/c.pem");
  EXPECT_EQ(c.tls->key, "/k.pem");
  ASSERT_EQ(c.accounts.size(), 1u);
  // The address is trimmed and lowered when it is loaded, the same treatment the login request
  // gets, so the two can be matched directly.
  EXPECT_EQ(c.accounts[0].email, "a@b.kr");
  EXPECT_TRUE(c.accounts[0].suspended);
  // 32 hex digits decode to 16 bytes.
  EXPECT_EQ(c.accounts[0].salt.size(), 16u);
  EXPECT_EQ(c.enrollments[0].name, "N");
  EXPECT_EQ(c.ice->turn->secret, "x");
  EXPECT_EQ(c.ice->turn->ttl_s, 100u);
  EXPECT_EQ(c.max_operators, 2u);
  EXPECT_EQ(c.rate_limit_seconds, 9u);
  EXPECT_EQ(c.log_file, "/etc/qb/l.log");
  EXPECT_FALSE(c.log_stderr);

  // An empty object is a valid configuration. Other tests lean on these defaults, such as five
  // login failures and a ten-minute invite.
  ServerConfig defaults = parse_config(json::object(), ".");
  EXPECT_EQ(defaults.listen.host, "127.0.0.1");
  EXPECT_EQ(defaults.listen.port, 8443);
  EXPECT_EQ(defaults.token_ttl_s, 43200u);
  EXPECT_EQ(defaults.invite_ms, 600000u);
  EXPECT_EQ(defaults.approval_ms, 90000u);
  EXPECT_EQ(defaults.max_operators, 3u);
  EXPECT_EQ(defaults.max_message_bytes, 131072u);
  EXPECT_EQ(defaults.login_max_failures, 5u);
  EXPECT_EQ(defaults.login_window_s, 300u);
}

TEST(Config, RefusesWhatItCannotUse) {
  // Out-of-range numbers, values of the wrong type, incomplete blocks and unknown keys are
  // refused, so a misspelt setting cannot pass unnoticed. The invite limit is tested just past its
  // edge: 600001 is one more than the default. TURN needs a URL, and "60" as a string is not
  // accepted for a number.
  const char* bad[] = {
      R"({"listen": "127.0.0.1"})",
      R"({"listen": "localhost:99999"})",
      R"({"listen": "example.kr:80"})",
      R"({"tls": {"cert": "c.pem"}})",
      R"({"accounts": [{"email": "a@b", "salt_hex": "00", "key_hex": "00"}]})",
      R"({"accounts": [{"email": "a@b", "salt_hex": "00112233445566778899aabbccddeeff", "key_hex": "zz"}]})",
      R"({"accounts": [{"name": "no address"}]})",
      R"({"enrollments": [{"pc_id": "D-ABC"}]})",
      R"({"ice": {"turn": {"urls": []}}})",
      R"({"ice": {"turn": {"secret": "x"}}})",
      R"({"invite_ms": 600001})",
      R"({"approval_ms": 0})",
      R"({"max_message_bytes": 200000})",
      R"({"token_ttl_s": -1})",
      R"({"token_ttl_s": "60"})",
      R"({"mystery": 1})",
      R"([1, 2])",
  };
  // The exception type matters: a wrong JSON type must also surface as invalid_argument, not as
  // the JSON library's own error, so that a caller has one type to catch.
  for (const char* text : bad) {
    EXPECT_THROW(parse_config(json::parse(text), "."), std::invalid_argument) << text;
  }
  // Both entries are well formed by themselves. They collide only after normalisation, when "A@B"
  // turns into "a@b".
  json twice = json::parse(R"({"accounts": [
      {"email": "a@b", "salt_hex": "00112233445566778899aabbccddeeff", "key_hex": "0000000000000000000000000000000000000000000000000000000000000000"},
      {"email": "A@B", "salt_hex": "00112233445566778899aabbccddeeff", "key_hex": "0000000000000000000000000000000000000000000000000000000000000000"}]})");
  EXPECT_THROW(parse_config(twice, "."), std::invalid_argument);
}

TEST(Config, ListenAddressesAndLoopback) {
  // "localhost" is turned into the numeric address, while other names are refused, as
  // "example.kr:80" is above. Port 0 is accepted, which asks the system to pick a free port.
  EXPECT_EQ(parse_listen_address("localhost:8443").host, "127.0.0.1");
  EXPECT_EQ(parse_listen_address("[::1]:0").host, "::1");
  // The whole 127.x.x.x range counts as loopback. The wildcard addresses do not, since they listen
  // on outside interfaces too.
  for (const char* loop : {"127.0.0.1", "127.9.9.9", "::1"}) EXPECT_TRUE(is_loopback_host(loop)) << loop;
  for (const char* other : {"0.0.0.0", "::", "192.168.0.1", "10.0.0.1", "::ffff:8.8.8.8"}) {
    EXPECT_FALSE(is_loopback_host(other)) << other;
  }
}

// Two separate times that move only when a test changes them: wall time drives token and TURN
// expiry, steady time drives the throttle.
struct FakeClock {
  std::int64_t wall_ms = 1'700'000'000'000;
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
  // The function captures this object by pointer, so a store built earlier sees later changes to
  // the field. The clock must outlive the store and must not be copied in its place.
  WallClock wall() {
    return [this] { return wall_ms; };
  }
  SteadyClock mono() {
    return [this] { return steady; };
  }
};

// Sixty seconds of lifetime and at most three tokens per account, small enough to reach both
// limits by hand.
TEST(Tokens, ExpireAtTheirEndRevokeAndStayBounded) {
  FakeClock clock;
  TokenStore tokens(60s, clock.wall(), 3);
  TokenGrant grant = tokens.issue("a@b");
  EXPECT_TRUE(is_lower_hex64(grant.token));
  EXPECT_EQ(grant.expires_ms, clock.wall_ms + 60000);
  EXPECT_EQ(tokens.lookup(grant.token), "a@b");
  // The end is exclusive: at 59,999 ms the token still works, and one millisecond later, at
  // exactly 60,000, it does not.
  clock.wall_ms += 59999;
  EXPECT_EQ(tokens.lookup(grant.token), "a@b");
  clock.wall_ms += 1;
  EXPECT_EQ(tokens.lookup(grant.token), std::nullopt);
  // The failed lookup also removed the expired entry.
  EXPECT_EQ(tokens.size(), 0u);

  TokenGrant a = tokens.issue("a@b");
  TokenGrant b = tokens.issue("b@c");
  // Revoking one token leaves the other alone, and a string that is no token at all is ignored
  // without an exception.
  tokens.revoke(a.token);
  EXPECT_EQ(tokens.lookup(a.token), std::nullopt);
  EXPECT_EQ(tokens.lookup(b.token), "b@c");
  tokens.revoke("not a token");
  tokens.revoke_account("b@c");
  EXPECT_EQ(tokens.lookup(b.token), std::nullopt);

  // Past the per-account limit the oldest token goes.
  std::vector<TokenGrant> many;
  // The clock stands still, so these five share one expiry and the oldest has to be found by order
  // of issue. With a limit of three, numbers 0 and 1 go and 2 to 4 stay.
  for (int i = 0; i < 5; ++i) many.push_back(tokens.issue("c@d"));
  EXPECT_EQ(tokens.lookup(many[0].token), std::nullopt);
  EXPECT_EQ(tokens.lookup(many[1].token), std::nullopt);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(tokens.lookup(many[static_cast<std::size_t>(i)].token), "c@d");
  EXPECT_EQ(tokens.size(), 3u);

  // Expired tokens nobody asks about again are swept on a later login.
  clock.wall_ms += 3600 * 1000;
  // Nothing was looked up since the clock moved, so the drop from three entries to one shows that
  // issuing does the sweep.
  tokens.issue("d@e");
  EXPECT_EQ(tokens.size(), 1u);
}

// The pattern is allowed, begin, then finish, with true for a failed check. A begin without its
// finish would keep holding a slot.
TEST(Throttle, CountsFailuresAndAttemptsInFlightOverTheWindow) {
  FakeClock clock;
  LoginThrottle throttle(3, 60s, clock.mono());
  // Leaves failures at 0 s and 10 s, with the clock now at 20 s.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(throttle.allowed("x"));
    throttle.begin("x");
    throttle.finish("x", true);
    clock.steady += 10s;
  }
  throttle.begin("x");  // a third check is running
  // Two failures plus one check in flight make three, which is the limit.
  EXPECT_FALSE(throttle.allowed("x"));
  // Success frees the slot without adding a failure, but it does not erase the two earlier ones: a
  // single further failure is enough to block the address again.
  throttle.finish("x", false);
  EXPECT_TRUE(throttle.allowed("x"));
  throttle.begin("x");
  throttle.finish("x", true);
  EXPECT_FALSE(throttle.allowed("x"));
  EXPECT_TRUE(throttle.allowed("y"));
  clock.steady += 41s;  // the first failure is 61 s old
  // The clock is at 61 s. The failure from 0 s has left the window; those from 10 s and 20 s are
  // 51 s and 41 s old, so two remain.
  EXPECT_TRUE(throttle.allowed("x"));
  clock.steady += 120s;
  // Asking about an unrelated address clears stale entries of the others, and the question itself
  // leaves no entry, hence zero tracked.
  EXPECT_TRUE(throttle.allowed("z"));
  EXPECT_EQ(throttle.tracked(), 0u);
}

// The username is the expiry in seconds, a colon and the peer id. The credential is the HMAC of
// that username under the shared secret, so a TURN server can check it without contacting this
// one.
TEST(Ice, TurnCredentialFollowsTheSharedSecretRule) {
  TurnCredential c = turn_credential("secret", "0123456789abcdef", 1700000600);
  EXPECT_EQ(c.username, "1700000600:0123456789abcdef");
  EXPECT_EQ(c.credential, hmac_sha1_base64("secret", "1700000600:0123456789abcdef"));
  FakeClock clock;
  // The STUN list is empty, which puts the TURN entry at index 0. The clock starts at
  // 1,700,000,000 s, so with 600 s added the username begins with 1700000600.
  IceIssuer issuer(IceSettings{{}, TurnSettings{{"turn:t"}, "secret", 600}}, clock.wall());
  json answer = issuer.answer("0123456789abcdef");
  EXPECT_EQ(answer["servers"][0]["username"], std::to_string(clock.wall_ms / 1000 + 600) + ":0123456789abcdef");
}

}  // namespace
}  // namespace qb::signal
