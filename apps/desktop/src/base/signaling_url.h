// The signaling server address: the one rule that decides which addresses every connection,
// login and enrollment may use, and the built-in default address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/url.h"

namespace qb {

// The built-in default signaling server (a setting of the build; it must pass the rule below).
inline constexpr std::string_view kBuiltinSignalingAddress = "wss://signal.quillbeam.kr";

// Checks a signaling server address as typed or stored (UTF-8; white space at both ends is
// ignored) and returns it parsed. Throws Error, checked in this order:
//   "서버 주소를 확인해 주세요."  not a URL (the parser's description is the cause);
//   "외부 서버에는 wss:// 주소가 필요합니다."  a scheme other than wss, ws with a host other than
//       localhost, 127.0.0.1 or [::1], or no host;
//   "경로와 인증 정보가 없는 서버 주소를 입력하세요."  a user name or password, a query, a
//       fragment, or a path with anything besides "/".
// A port is allowed and kept (the scheme's default port is dropped by the parser).
Url validate_signaling_url(std::string_view text);

// "서버 주소를 확인해 주세요." over the URL parser's failure.
Error error_check_server_address(const Error& parse_error);

// The origin text of the built-in address: scheme "://" host, ":" port only for a non-default
// port, no trailing slash. The test-server build takes the address from `qbm_server` when that
// is set, checked by validate_signaling_url (whose errors it throws); the production build
// ignores it. A built-in address that fails the rule stops the process with
// "invalid built-in signaling URL" (a fault of the build, not of the user).
std::string builtin_signaling_url_for(bool test_server_build, const std::optional<std::string>& qbm_server,
                                      std::string_view built_in = kBuiltinSignalingAddress);

}  // namespace qb
