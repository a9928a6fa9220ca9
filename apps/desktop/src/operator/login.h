// Operator login and logout: the login origin that follows from the signaling server address, the
// Login record with the checks that decide whether a token is usable, the sealed file that keeps
// one login per origin in the profile, and the HTTP exchanges at /v1/auth/login and
// /v1/auth/logout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_record.h"
#include "base/secret.h"
#include "base/url.h"

namespace qb::op {

struct Login {
  SecretString token;     // the bearer token; usable only as 64 characters 0-9, a-f; wiped on release
  std::string origin;     // the login origin that issued it
  std::string name;       // the operator's display name
  std::string email;      // may be empty
  std::uint64_t expires = 0;  // end of validity, milliseconds since 1970-01-01 UTC
};

// The record "Login": "token", "origin", "name", "email" (may be missing) and "expires" (a
// non-negative integer), in any order, or an array of the five values in field order.
extern const JsonRecord<Login> kLoginRecord;

// The stored form: compact, keys in field order, "email" left out when empty.
SecretString encode_login_record(const Login& login);
// Reads a login response or a stored login; throws the JSON reader's error.
Login decode_login_record(std::string_view json);

// True for exactly 64 characters, each 0-9 or a-f.
bool is_usable_token(std::string_view token);
// The usable-login check: the origin equals `origin` byte for byte, the token has the usable form
// and `now_ms` (none: the clock is before 1970) is earlier than `expires`.
bool is_usable_login(const Login& login, std::string_view origin, std::optional<std::uint64_t> now_ms);
// The system clock in whole milliseconds since 1970-01-01 UTC; none when it is set earlier.
std::optional<std::uint64_t> login_clock_now_ms();
// Milliseconds since 1970 of a Windows file time (100 ns units since 1601); none before 1970.
std::optional<std::uint64_t> unix_ms_from_file_time(std::uint64_t file_time);

// The login origin of a signaling server address: the address checked by
// validate_signaling_url (whose errors it throws), its scheme wss made https and any other http,
// reduced to scheme, host and a non-default port. Throws "잘못된 로그인 서버 주소입니다." when the
// scheme cannot be changed.
std::string validate_login_server_url(std::string_view signaling_address);

// "operator-" + the lowercase hexadecimal SHA-256 of the origin + ".bin".
std::string operator_session_file_name(std::string_view origin);

// The stored login for `origin` when it is usable; none when the file is absent or the login is
// not usable (the file then stays). Throws the profile's file errors, "Windows 사용자 보호 저장소를
// 열 수 없습니다." and the JSON reader's error.
std::optional<Login> load_operator_session(std::string_view origin);

// Deletes the stored file of `origin` only when the token in it equals `token` byte for byte
// (expiry and origin of the stored login are not considered); an absent file is success. Throws
// the errors of reading, opening and parsing the file and the system error of the deletion.
void delete_operator_session(std::string_view origin, std::string_view token);

// Stores a fresh login under the profile lock: the stored form, sealed in user scope, replaces the
// file of the login's origin.
void store_operator_session(const Login& login);

// One POST of a form to `path` at a login origin: the response body of a 200 answer, or an Error
// with the exchange's texts. The Windows build sends it with WinHTTP (login_win.h).
using LoginPoster = std::function<SecretBytes(const Url& origin, std::string_view path, std::span<const std::uint8_t> body)>;

// The exchange's answer limit, and the collector that enforces it on a body read in pieces.
inline constexpr std::size_t kLoginAnswerLimit = 4096;
class LoginAnswer {
 public:
  // Appends a piece; throws "로그인 응답이 너무 큽니다." when the body would grow beyond the limit
  // (the bytes collected so far are wiped).
  void append(std::span<const std::uint8_t> piece);
  SecretBytes take() { return std::move(body_); }

 private:
  SecretBytes body_;
};

// The error of an HTTP status other than 200.
Error login_status_error(std::uint32_t status);

// Logs in with the e-mail text and the password at `origin` through `post` and returns the usable
// Login, its email replaced by the typed address trimmed of white space and in lower case. The
// password buffer is wiped. Throws the exchange's errors, "서버의 로그인 응답을 읽을 수 없습니다."
// (cause: the JSON reader's error) and "로그인 서버 주소 또는 세션 만료 시간을 확인하세요.".
Login login_operator_with(const LoginPoster& post, std::string_view origin, std::string_view email,
                          SecretString&& password);

// Logs out the stored login of `origin` through `post` and deletes the local file whatever the
// server answers. Returns "상담원 세션을 종료했습니다." or, with no usable login,
// "이 PC에 저장된 상담원 로그인이 없습니다."; throws the deletion's error, or "PC의 로그인은
// 지웠습니다. 서버에서 세션 종료를 확인할 수 없습니다." over the exchange's error.
std::string logout_operator_with(const LoginPoster& post, std::string_view origin);


}  // namespace qb::op
