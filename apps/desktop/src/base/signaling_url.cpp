/*
 * Decides whether a server address may be used and reduces an accepted one to its origin text. The
 * text is trimmed and parsed first, and the scheme, host and bare-address rules then read the
 * parsed parts. builtin_signaling_url_for applies the same rules to a configured address, where a
 * failure is thrown, and to the built-in one, where it ends the process.
 */
#include "base/signaling_url.h"

#include <cstdio>
#include <cstdlib>

#include "base/white_space.h"

namespace qb {
namespace {

constexpr const char* kNeedsWss = "외부 서버에는 wss:// 주소가 필요합니다.";
constexpr const char* kBareAddressOnly = "경로와 인증 정보가 없는 서버 주소를 입력하세요.";

// Compared after the parser's normalisation, so "LOCALHOST", "0x7f.0.0.1" and
// "[0:0:0:0:0:0:0:1]" count, while names that merely resolve to this machine do not.
bool is_local_host(const Url& url) {
  const std::string& host = url.host();
  return url.has_host() && (host == "localhost" || host == "127.0.0.1" || host == "[::1]");
}

}  // namespace

Error error_check_server_address(const Error& parse_error) {
  return Error("서버 주소를 확인해 주세요.", parse_error);
}

Url validate_signaling_url(std::string_view text) {
  std::optional<Url> parsed;
  try {
    parsed = Url::parse(trim_white_space(text));
  } catch (const Error& e) {
    throw error_check_server_address(e);
  }
  const Url& url = *parsed;
  const bool accepted_scheme = url.scheme() == "wss" || (url.scheme() == "ws" && is_local_host(url));
  if (!accepted_scheme || !url.has_host()) throw Error(kNeedsWss);
  if (url.has_credentials() || url.query() || url.fragment() || url.path().find_first_not_of('/') != std::string::npos) {
    throw Error(kBareAddressOnly);
  }
  return url;
}

std::string builtin_signaling_url_for(bool test_server_build, const std::optional<std::string>& qbm_server,
                                      std::string_view built_in) {
  // A bad qbm_server does not fall back to built_in: the error reaches the caller.
  if (test_server_build && qbm_server) return validate_signaling_url(*qbm_server).origin();
  try {
    return validate_signaling_url(built_in).origin();
  } catch (const Error&) {
    std::fputs("invalid built-in signaling URL\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace qb
