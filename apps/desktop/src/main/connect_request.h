// The signaling request of one connection: the operator's target check, the path and query of
// each role, and the computer name the host sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace qb::main {

enum class ConnectRole { Operator, Host, BootHost };

// Throws "8자리 접속 코드 또는 PC ID를 입력하세요." unless `target` is 8 decimal digits or "D-"
// and 24 lower-case hexadecimal digits.
void check_operator_target(std::string_view target);

// The host's name as the server shows it: COMPUTERNAME's value, "고객 PC" when it is absent or
// not Unicode (nullopt).
std::string computer_name_from(const std::optional<std::string>& variable);

struct SignalingRequestOptions {
  ConnectRole role = ConnectRole::Host;
  std::string target;         // operator
  bool stable = false;        // host with a device identity under the main window
  bool password_auth = false; // "auth=password"
  std::string computer_name;  // hosts
};

// The server address with the role's path and query.
Url signaling_request_url(Url server, const SignalingRequestOptions& options);

// The pieces a WebSocket client connects with.
struct RequestEndpoint {
  bool secure = true;
  std::string host;  // IPv6 without brackets
  std::uint16_t port = 443;
  std::string path_and_query;
};
RequestEndpoint request_endpoint(const Url& url);

}  // namespace qb::main
