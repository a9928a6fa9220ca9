/*
 * Carries the login and logout forms over synchronous WinHTTP. post_login_form opens session,
 * connection and request in that order, each needing the one before, sends the form, and gathers
 * the body of a 200 answer through LoginAnswer; other statuses become login_status_error. The two
 * wrappers pass it as the poster to the platform-neutral login code, which builds the form and
 * judges the answer.
 */
#include "operator/login_win.h"

#include <windows.h>
#include <winhttp.h>

#include "base/error.h"
#include "base/scoped_handle_win.h"
#include "base/wide_string.h"

namespace qb::op {
namespace {

// The host as WinHTTP takes it: an IPv6 literal without its brackets.
std::string bare_host(std::string_view host) {
  // Each bracket is stripped on its own, so "[::1]" becomes "::1" and a plain host name passes
  // unchanged.
  if (!host.empty() && host.front() == '[') host.remove_prefix(1);
  if (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

}  // namespace

SecretBytes post_login_form(const Url& origin, std::string_view path, std::span<const std::uint8_t> body) {
  // Request, connection and session close in the reverse order of their opening.
  WinHttpHandle session(WinHttpOpen(L"Quillbeam", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) throw Error("로그인 서버와 통신할 수 없습니다.");
  if (!WinHttpSetTimeouts(session.get(), 5000, 5000, 5000, 10000)) throw Error("로그인 통신 시간 설정 실패");
  if (!origin.has_host() || origin.host().empty()) throw Error("로그인 서버 주소 오류");
  const auto port = origin.port_or_default();
  if (!port) throw Error("포트 오류");

  WinHttpHandle connection(WinHttpConnect(session.get(), widen(bare_host(origin.host())).c_str(), *port, 0));
  if (!connection) throw Error("로그인 서버와 통신할 수 없습니다.");
  // Without this flag WinHTTP sends plain HTTP, so the origin's scheme alone decides on TLS.
  const DWORD secure = origin.scheme() == "https" ? WINHTTP_FLAG_SECURE : 0;
  WinHttpHandle request(WinHttpOpenRequest(connection.get(), L"POST", widen(path).c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure));
  if (!request) throw Error("로그인 서버와 통신할 수 없습니다.");

  // Cookies, redirects and automatic authentication: a redirect is an answer like any other.
  DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  // Set before the request is sent, and a failure stops here, so the form never travels under the
  // default policies.
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
    throw Error("로그인 통신 정책 설정 실패");
  }
  const DWORD length = static_cast<DWORD>(body.size());
  // The header length -1 lets WinHTTP measure the null-terminated text. The body length appears
  // twice because the whole body goes out with this call.
  if (!WinHttpSendRequest(request.get(), L"Content-Type: application/x-www-form-urlencoded\r\n",
                          static_cast<DWORD>(-1), const_cast<std::uint8_t*>(body.data()), length, length, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    throw Error("로그인 서버 연결 또는 인증서 확인 실패");
  }
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
    throw Error("로그인 서버의 응답 상태를 확인할 수 없습니다.");
  }
  if (status != 200) throw login_status_error(status);

  LoginAnswer answer;
  // Four full pieces reach the 4096-byte limit; append throws on a further byte, so an endless
  // answer is not read on.
  SecretBytes piece(1024);
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), piece.data(), static_cast<DWORD>(piece.size()), &got)) {
      throw Error("로그인 응답을 읽을 수 없습니다.");
    }
    // A successful read of zero bytes marks the end of the body.
    if (got == 0) break;
    answer.append(std::span(piece.data(), got));
  }
  return answer.take();
}

Login login_operator(std::string_view origin, std::string_view email, SecretString&& password) {
  return login_operator_with(post_login_form, origin, email, std::move(password));
}

std::string logout_operator(std::string_view origin) { return logout_operator_with(post_login_form, origin); }

}  // namespace qb::op
