/*
 * Follows a connect request from its parts to an endpoint without opening a connection. An
 * operator's target is checked by itself; a validated server address and the options of a role
 * become a URL, which is then split into what a client needs to connect.
 */
#include "main/connect_request.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/signaling_url.h"

namespace qb::main {
namespace {

// Accepted are eight digits, or "D-" and 24 lower-case hex digits. Nothing is trimmed or
// case-folded, and 23 or 25 digits are refused.
TEST(ConnectRequestTest, OperatorTargets) {
  const std::string pc_id = "D-0123456789abcdef01234567";
  for (const std::string& ok : {std::string("12345678"), pc_id}) EXPECT_NO_THROW(check_operator_target(ok)) << ok;
  const std::string refused[] = {
      "1234567", "123456789", "1234567a", "D-0123456789ABCDEF01234567", "d-0123456789abcdef01234567",
      " 12345678", "12345678 ", "", "D-0123456789abcdef0123456", "D-0123456789abcdef012345678",
  };
  for (const auto& target : refused) {
    try {
      check_operator_target(target);
      ADD_FAILURE() << "accepted '" << target << "'";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "8자리 접속 코드 또는 PC ID를 입력하세요.");
    }
  }
}

// The third option adds stable=1 for a host, the fourth auth=password, which comes last in the
// query. Names are form-encoded, so a blank becomes "+". An absent computer name gets a default,
// but an empty one stays empty as "name=".
TEST(ConnectRequestTest, PathsAndQueriesOfEachRole) {
  const Url server = validate_signaling_url("wss://signal.example.kr:8443");
  struct Case {
    SignalingRequestOptions options;
    std::string href;
  };
  const Case cases[] = {
      {{ConnectRole::Operator, "12345678", false, false, ""}, "wss://signal.example.kr:8443/v1/join/12345678"},
      {{ConnectRole::Operator, "12345678", false, true, ""},
       "wss://signal.example.kr:8443/v1/join/12345678?auth=password"},
      {{ConnectRole::Host, "", false, false, "DESK 7"}, "wss://signal.example.kr:8443/v1/host?name=DESK+7"},
      {{ConnectRole::Host, "", true, true, "pc"}, "wss://signal.example.kr:8443/v1/host?stable=1&name=pc&auth=password"},
      {{ConnectRole::BootHost, "", false, true, "pc"},
       "wss://signal.example.kr:8443/v1/boot-host?console=1&name=pc&auth=password"},
      {{ConnectRole::Host, "", false, false, computer_name_from(std::nullopt)},
       "wss://signal.example.kr:8443/v1/host?name=%EA%B3%A0%EA%B0%9D+PC"},
      {{ConnectRole::Host, "", false, false, computer_name_from(std::string())},
       "wss://signal.example.kr:8443/v1/host?name="},
  };
  for (const auto& c : cases) EXPECT_EQ(signaling_request_url(server, c.options).href(), c.href);
}

// The IPv6 host loses its URL brackets, the host name becomes lower case, and a wss address
// without a port gets 443.
TEST(ConnectRequestTest, EndpointOfLocalAndRemoteAddresses) {
  const auto local = request_endpoint(signaling_request_url(validate_signaling_url("ws://[::1]:9000/"),
                                                            {ConnectRole::Operator, "12345678", false, false, ""}));
  EXPECT_FALSE(local.secure);
  EXPECT_EQ(local.host, "::1");
  EXPECT_EQ(local.port, 9000);
  EXPECT_EQ(local.path_and_query, "/v1/join/12345678");
  const auto remote = request_endpoint(
      signaling_request_url(validate_signaling_url("wss://Signal.Example.KR"), {ConnectRole::Host, "", false, false, "a"}));
  EXPECT_TRUE(remote.secure);
  EXPECT_EQ(remote.host, "signal.example.kr");
  EXPECT_EQ(remote.port, 443);
  EXPECT_EQ(remote.path_and_query, "/v1/host?name=a");
}

}  // namespace
}  // namespace qb::main
