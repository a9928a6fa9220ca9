#include "base/signaling_url.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace qb {
namespace {

constexpr const char* kCheckAddress = "서버 주소를 확인해 주세요.";
constexpr const char* kNeedsWss = "외부 서버에는 wss:// 주소가 필요합니다.";
constexpr const char* kBareAddressOnly = "경로와 인증 정보가 없는 서버 주소를 입력하세요.";

struct Refused {
  std::string input;
  std::string message;
  std::string cause;  // the parser's description, for the first text only
};

// `attempt` must fail with exactly the case's text, and with the parser's description as the
// only cause for the first text (the others carry no cause).
void expect_refused(const Refused& c, const std::function<std::string()>& attempt) {
  SCOPED_TRACE(c.input);
  try {
    const std::string accepted = attempt();
    ADD_FAILURE() << "accepted as " << accepted;
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), c.message);
    if (c.cause.empty()) {
      EXPECT_TRUE(e.causes().empty()) << e.full();
    } else {
      ASSERT_EQ(e.causes().size(), 1u) << e.full();
      EXPECT_EQ(e.causes()[0], c.cause);
      EXPECT_EQ(e.full(), std::string(kCheckAddress) + ": " + c.cause);
    }
  }
}

struct Accepted {
  std::string input;
  std::string href;    // the parsed address
  std::string origin;  // what the origin-based callers see
};

TEST(SignalingUrlTest, AcceptsEncryptedAndLocalAddresses) {
  const std::vector<Accepted> cases = {
      {"  WSS://SIGNAL.Example.KR:443  ", "wss://signal.example.kr/", "wss://signal.example.kr"},
      {"wss://signal.example.kr", "wss://signal.example.kr/", "wss://signal.example.kr"},
      {"wss://signal.example.kr/", "wss://signal.example.kr/", "wss://signal.example.kr"},
      {"wss://signal.example.kr//", "wss://signal.example.kr//", "wss://signal.example.kr"},
      {"wss://signal.example.kr:8443", "wss://signal.example.kr:8443/", "wss://signal.example.kr:8443"},
      {"wss://192.168.0.10:8443/", "wss://192.168.0.10:8443/", "wss://192.168.0.10:8443"},
      {"wss://[2001:DB8::1]", "wss://[2001:db8::1]/", "wss://[2001:db8::1]"},
      {"wss://@signal.example.kr", "wss://signal.example.kr/", "wss://signal.example.kr"},
      {"ws://localhost", "ws://localhost/", "ws://localhost"},
      {"ws://localhost/", "ws://localhost/", "ws://localhost"},
      {"ws://localhost:8080", "ws://localhost:8080/", "ws://localhost:8080"},
      {"ws://localhost:8080/", "ws://localhost:8080/", "ws://localhost:8080"},
      {"ws://LOCALHOST:8080", "ws://localhost:8080/", "ws://localhost:8080"},
      {"ws://localhost:80/", "ws://localhost/", "ws://localhost"},
      {"ws://127.0.0.1", "ws://127.0.0.1/", "ws://127.0.0.1"},
      {"ws://127.0.0.1:9000/", "ws://127.0.0.1:9000/", "ws://127.0.0.1:9000"},
      {"ws://0x7f.0.0.1:9000", "ws://127.0.0.1:9000/", "ws://127.0.0.1:9000"},
      {"ws://[::1]", "ws://[::1]/", "ws://[::1]"},
      {"ws://[::1]:9000", "ws://[::1]:9000/", "ws://[::1]:9000"},
      {"ws://[::1]/", "ws://[::1]/", "ws://[::1]"},
      {"ws://[0:0:0:0:0:0:0:1]:9000/", "ws://[::1]:9000/", "ws://[::1]:9000"},
      // Unicode white space at both ends, beyond what the URL parser itself strips.
      {"\u3000\u00A0wss://signal.example.kr\u2003\u0085\u205F", "wss://signal.example.kr/", "wss://signal.example.kr"},
      {"\t\n\v\f\r wss://signal.example.kr \u1680\u2028\u2029\u202F", "wss://signal.example.kr/",
       "wss://signal.example.kr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      const Url url = validate_signaling_url(c.input);
      EXPECT_EQ(url.href(), c.href);
      EXPECT_EQ(url.origin(), c.origin);
    } catch (const Error& e) {
      ADD_FAILURE() << "refused with " << e.full();
    }
  }
  const Url normalised = validate_signaling_url(" WSS://Signal.Example.KR:443 ");
  EXPECT_EQ(normalised.scheme(), "wss");
  EXPECT_EQ(normalised.host(), "signal.example.kr");
  EXPECT_FALSE(normalised.port().has_value());
  EXPECT_EQ(validate_signaling_url("wss://h:8443").port(), 8443);
}

TEST(SignalingUrlTest, RefusesEveryOtherForm) {
  const std::vector<Refused> cases = {
      // Not a URL at all.
      {"", kCheckAddress, "missing scheme"},
      {" \u3000 ", kCheckAddress, "missing scheme"},
      {"signal.example.kr", kCheckAddress, "missing scheme"},
      {"127.0.0.1:8443", kCheckAddress, "missing scheme"},
      {"wss://signal.example.kr:99999", kCheckAddress, "port out of range"},
      {"wss://signal.example.kr:port", kCheckAddress, "invalid port"},
      {"ws://[::1", kCheckAddress, "invalid IPv6 address"},
      {"ws://[1::2::3]:9000", kCheckAddress, "invalid IPv6 address"},
      {"wss://", kCheckAddress, "empty host"},
      {"ws://", kCheckAddress, "empty host"},
      {"wss://user@", kCheckAddress, "empty host"},
      {"wss://a b", kCheckAddress, "forbidden character in domain"},
      // Not encrypted, or no host.
      {"ws://192.168.0.10", kNeedsWss, ""},
      {"ws://192.168.0.10:8080/", kNeedsWss, ""},
      {"ws://signal.example.kr", kNeedsWss, ""},
      {"ws://localhost.example.kr", kNeedsWss, ""},
      {"ws://localhostx:8080", kNeedsWss, ""},
      {"ws://127.0.0.2", kNeedsWss, ""},
      {"ws://[::2]", kNeedsWss, ""},
      {"ws://localhost./", kNeedsWss, ""},
      {"https://signal.example.kr", kNeedsWss, ""},
      {"https://signal.example.kr/v1/host", kNeedsWss, ""},
      {"https://user@signal.example.kr/v1?x#y", kNeedsWss, ""},
      {"http://localhost:8080", kNeedsWss, ""},
      {"ftp://signal.example.kr", kNeedsWss, ""},
      {"file:///signal", kNeedsWss, ""},
      {"foo://localhost", kNeedsWss, ""},
      {"localhost:8443", kNeedsWss, ""},
      {"signal:443", kNeedsWss, ""},
      {"mailto:ops@example.kr", kNeedsWss, ""},
      // A bare server address only.
      {"wss://signal.example.kr/v1/host", kBareAddressOnly, ""},
      {"wss://signal.example.kr/v1", kBareAddressOnly, ""},
      {"wss://signal.example.kr/%2F", kBareAddressOnly, ""},
      {"ws://localhost:8080/v1", kBareAddressOnly, ""},
      {"wss://user@signal.example.kr", kBareAddressOnly, ""},
      {"wss://user:secret@signal.example.kr", kBareAddressOnly, ""},
      {"wss://:secret@signal.example.kr", kBareAddressOnly, ""},
      {"wss://signal.example.kr?", kBareAddressOnly, ""},
      {"wss://signal.example.kr/?stable=1", kBareAddressOnly, ""},
      {"wss://signal.example.kr#", kBareAddressOnly, ""},
      {"wss://signal.example.kr/#top", kBareAddressOnly, ""},
      {"ws://[::1]:9000/?", kBareAddressOnly, ""},
  };
  for (const auto& c : cases) {
    expect_refused(c, [&] { return validate_signaling_url(c.input).href(); });
  }
}

TEST(SignalingUrlTest, CheckServerAddressKeepsTheParserErrorAsCause) {
  const Error e = error_check_server_address(Error("invalid port"));
  EXPECT_EQ(e.message(), kCheckAddress);
  EXPECT_EQ(e.full(), std::string(kCheckAddress) + ": invalid port");
}

TEST(SignalingUrlTest, ConnectPathsAndQueriesGoOnTheCheckedAddress) {
  Url host = validate_signaling_url("wss://signal.example.kr//");
  host.set_path("/v1/host");
  host.set_form_query({{"stable", "1"}, {"name", "고객 PC"}, {"auth", "password"}});
  EXPECT_EQ(host.href(), "wss://signal.example.kr/v1/host?stable=1&name=%EA%B3%A0%EA%B0%9D+PC&auth=password");

  Url join = validate_signaling_url("ws://127.0.0.1:9000");
  join.set_path("/v1/join/12345678");
  join.set_form_query({});
  EXPECT_EQ(join.href(), "ws://127.0.0.1:9000/v1/join/12345678");
}

TEST(SignalingUrlTest, BuiltInAddressIsABareOrigin) {
  for (bool test_server : {false, true}) {
    const std::string origin = builtin_signaling_url_for(test_server, std::nullopt);
    EXPECT_EQ(origin, validate_signaling_url(kBuiltinSignalingAddress).origin());
    EXPECT_EQ(origin.rfind("wss://", 0), 0u) << origin;
    EXPECT_NE(origin.back(), '/') << origin;
    EXPECT_EQ(origin.find(":443"), std::string::npos) << origin;
  }
  // Written with a trailing slash or the default port, the built-in text still gives the bare origin.
  EXPECT_EQ(builtin_signaling_url_for(false, std::nullopt, "wss://Signal.Example.KR:443/"), "wss://signal.example.kr");
  EXPECT_EQ(builtin_signaling_url_for(false, std::nullopt, "wss://signal.example.kr:8443//"),
            "wss://signal.example.kr:8443");
}

TEST(SignalingUrlTest, ProductionBuildIgnoresQbmServer) {
  EXPECT_EQ(builtin_signaling_url_for(false, std::string("ws://127.0.0.1:9000")),
            builtin_signaling_url_for(false, std::nullopt));
  EXPECT_EQ(builtin_signaling_url_for(false, std::string("not an address")),
            builtin_signaling_url_for(false, std::nullopt));
}

TEST(SignalingUrlTest, TestServerBuildTakesQbmServerByTheSameRule) {
  const std::vector<Accepted> accepted = {
      {"ws://127.0.0.1:9000", "", "ws://127.0.0.1:9000"},
      {"ws://127.0.0.1:9000/", "", "ws://127.0.0.1:9000"},
      {" WS://LOCALHOST:80/ ", "", "ws://localhost"},
      {"ws://[::1]:8080//", "", "ws://[::1]:8080"},
      {"wss://staging.example.kr:443", "", "wss://staging.example.kr"},
      {"wss://staging.example.kr:8443/", "", "wss://staging.example.kr:8443"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(builtin_signaling_url_for(true, c.input), c.origin);
  }

  const std::vector<Refused> refused = {
      {"", kCheckAddress, "missing scheme"},
      {"127.0.0.1:9000", kCheckAddress, "missing scheme"},
      {"ws://127.0.0.1:70000", kCheckAddress, "port out of range"},
      {"ws://192.168.0.10:9000", kNeedsWss, ""},
      {"http://127.0.0.1:9000", kNeedsWss, ""},
      {"ws://127.0.0.1:9000/v1/host", kBareAddressOnly, ""},
      {"wss://staging.example.kr?x", kBareAddressOnly, ""},
  };
  for (const auto& c : refused) {
    expect_refused(c, [&] { return builtin_signaling_url_for(true, c.input); });
  }
}

TEST(SignalingUrlDeathTest, InvalidBuiltInAddressStopsTheProcess) {
  EXPECT_DEATH(builtin_signaling_url_for(false, std::nullopt, "https://signal.example.kr"),
               "invalid built-in signaling URL");
  EXPECT_DEATH(builtin_signaling_url_for(true, std::nullopt, "ws://192.168.0.10"), "invalid built-in signaling URL");
}

}  // namespace
}  // namespace qb
