/*
 * Builds the WebSocket address of a connection and splits it into the parts a socket client needs.
 * signaling_request_url puts an operator's target into the path unchanged and without checking it,
 * so check_operator_target, which only throws or returns, has to come first. request_endpoint
 * works on the finished URL and knows nothing of roles.
 */
#include "main/connect_request.h"

#include "base/error.h"

namespace qb::main {

void check_operator_target(std::string_view target) {
  auto all = [&](std::string_view s, auto pred) {
    for (char c : s) {
      if (!pred(c)) return false;
    }
    return true;
  };
  const bool code = target.size() == 8 && all(target, [](char c) { return c >= '0' && c <= '9'; });
  // The length test stands first: substr(2) throws on a text shorter than two characters.
  const bool pc_id = target.size() == 26 && target.starts_with("D-") &&
                     all(target.substr(2), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!code && !pc_id) throw Error("8자리 접속 코드 또는 PC ID를 입력하세요.");
}

std::string computer_name_from(const std::optional<std::string>& variable) {
  return variable ? *variable : std::string("고객 PC");
}

Url signaling_request_url(Url server, const SignalingRequestOptions& options) {
  FormFields query;
  switch (options.role) {
    case ConnectRole::Operator:
      server.set_path("/v1/join/" + options.target);
      break;
    case ConnectRole::Host:
      server.set_path("/v1/host");
      if (options.stable) query.emplace_back("stable", "1");
      query.emplace_back("name", options.computer_name);
      break;
    case ConnectRole::BootHost:
      server.set_path("/v1/boot-host");
      query.emplace_back("console", "1");
      query.emplace_back("name", options.computer_name);
      break;
  }
  if (options.password_auth) query.emplace_back("auth", "password");
  server.set_form_query(query);
  return server;
}

RequestEndpoint request_endpoint(const Url& url) {
  RequestEndpoint out;
  out.secure = url.scheme() == "wss";
  out.host = url.host();
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  // A port from the URL wins; only without one does wss give 443 and another scheme 80.
  out.port = url.port_or_default().value_or(out.secure ? 443 : 80);
  out.path_and_query = url.path();
  if (url.query()) out.path_and_query += "?" + *url.query();
  return out;
}

}  // namespace qb::main
