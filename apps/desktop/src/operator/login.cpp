/*
 * Turns an e-mail and password into a bearer login, keeps one login per origin in a sealed profile
 * file, and ends it again. Logging in posts a form through the given LoginPoster, decodes the JSON
 * answer and checks it; the result is returned without being stored, which is the separate call
 * store_operator_session. Logging out loads the stored login, posts its token and then deletes the
 * file. Load, store and delete each take the profile lock for their own file work, so it is not
 * held during the network exchange.
 */
#include "operator/login.h"

#include "base/crypto.h"
#include "base/error.h"
#include "base/hex.h"
#include "base/json_writer.h"
#include "base/lower_case.h"
#include "base/utf8_path.h"
#include "base/white_space.h"
#include "profile/atomic_file.h"
#include "profile/file_lock.h"
#include "profile/profile_dir.h"
#include "profile/sealed_file.h"

namespace qb::op {
namespace {

// One table drives reading and writing, and its order is the key order of the stored text. The
// extra function on email makes the writer drop the key when the text is empty.
constexpr JsonField<Login> kLoginFields[] = {
    {"token", FieldPresence::required, [](JsonReader& in, Login& l) { l.token = in.read_secret_string(); },
     [](JsonWriter& out, const Login& l) { out.string(l.token.view()); }},
    {"origin", FieldPresence::required, [](JsonReader& in, Login& l) { l.origin = in.read_string(); },
     [](JsonWriter& out, const Login& l) { out.string(l.origin); }},
    {"name", FieldPresence::required, [](JsonReader& in, Login& l) { l.name = in.read_string(); },
     [](JsonWriter& out, const Login& l) { out.string(l.name); }},
    {"email", FieldPresence::optional, [](JsonReader& in, Login& l) { l.email = in.read_string(); },
     [](JsonWriter& out, const Login& l) { out.string(l.email); }, [](const Login& l) { return l.email.empty(); }},
    {"expires", FieldPresence::required, [](JsonReader& in, Login& l) { l.expires = in.read_u64(); },
     [](JsonWriter& out, const Login& l) { out.unsigned_integer(l.expires); }},
};

std::filesystem::path session_path(std::string_view origin) {
  return profile::profile_file(operator_session_file_name(origin));
}

// The stored login of `origin` as it is in the file, usable or not; none when there is no file.
// The caller holds the profile lock.
std::optional<Login> read_stored_login(const std::filesystem::path& path) {
  const auto opened = profile::read_sealed_file(path);
  if (!opened) return std::nullopt;
  return decode_login_record(profile::opened_text(*opened));
}

}  // namespace

const JsonRecord<Login> kLoginRecord{"Login", kLoginFields};

SecretString encode_login_record(const Login& login) { return profile::secret_record_text(kLoginRecord, login); }

Login decode_login_record(std::string_view json) { return read_json_text(json, kLoginRecord); }

bool is_usable_token(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_usable_login(const Login& login, std::string_view origin, std::optional<std::uint64_t> now_ms) {
  // Expiry is exclusive: with expires 5000, a clock of 4999 passes and 5000 fails. A missing clock
  // reading fails too, so now_ms is tested before it is dereferenced.
  return login.origin == origin && is_usable_token(login.token.view()) && now_ms && *now_ms < login.expires;
}

std::optional<std::uint64_t> unix_ms_from_file_time(std::uint64_t file_time) {
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;
  // The check comes first because the unsigned subtraction would wrap. A file time 25000 units
  // past the epoch gives 25000 / 10000 = 2 ms, the rest being dropped.
  if (file_time < kUnixEpoch) return std::nullopt;
  return (file_time - kUnixEpoch) / 10000;
}

std::string operator_session_file_name(std::string_view origin) {
  // Hashing gives a name of fixed length without the ':' and '/' of an origin, which a Windows
  // file name cannot hold.
  const Sha256Digest digest = sha256(text_bytes(origin));
  return "operator-" + to_hex(digest) + ".bin";
}

std::optional<Login> load_operator_session(std::string_view origin) {
  const auto path = session_path(origin);
  profile::FileLock guard = profile::lock_profile();
  auto login = read_stored_login(path);
  if (!login || !is_usable_login(*login, origin, login_clock_now_ms())) return std::nullopt;
  return login;
}

void delete_operator_session(std::string_view origin, std::string_view token) {
  const auto path = session_path(origin);
  profile::FileLock guard = profile::lock_profile();
  const auto login = read_stored_login(path);
  // If a newer login with another token was stored since the caller read its own, the tokens
  // differ and the file stays.
  if (login && login->token.view() == token) profile::remove_file(path);
}

void store_operator_session(const Login& login) {
  const auto path = session_path(login.origin);
  profile::FileLock guard = profile::lock_profile();
  profile::write_sealed_file(path, encode_login_record(login).view());
}

void LoginAnswer::append(std::span<const std::uint8_t> piece) {
  // Tested before appending, so the body never passes the limit: 4000 bytes take a piece of 96 but
  // not one of 97.
  if (body_.size() + piece.size() > kLoginAnswerLimit) {
    body_.wipe();
    throw Error("로그인 응답이 너무 큽니다.");
  }
  body_.append(piece.data(), piece.size());
}

Error login_status_error(std::uint32_t status) {
  switch (status) {
    case 401: return Error("등록한 이메일과 비밀번호를 확인하세요. 여러 번 실패했다면 5분 후에 다시 시도하세요.");
    case 404:
    case 405: return Error("서버에서 앱 로그인을 지원하지 않습니다. 서버 주소와 버전을 확인하세요.");
    case 429: return Error("로그인 요청이 많습니다. 잠시 후 다시 시도하세요.");
    default: return Error("계정 요청을 처리할 수 없습니다 (HTTP " + std::to_string(status) + ").");
  }
}

Login login_operator_with(const LoginPoster& post, std::string_view origin, std::string_view email,
                          SecretString&& password) {
  // The password is wiped as soon as the body holds it, and on every path before that.
  struct WipeOnExit {
    SecretString& text;
    ~WipeOnExit() { text.wipe(); }
  } wipe_password{password};
  const Url url = Url::parse(origin);
  SecretBuffer<char> body;
  // Names and values are encoded separately while '=' and '&' go in raw, so an '&' typed in the
  // password cannot start a new field.
  form_urlencode_append("email", body);
  body.push_back('=');
  form_urlencode_append(email, body);
  body.push_back('&');
  form_urlencode_append("password", body);
  body.push_back('=');
  form_urlencode_append(password.view(), body);
  password.wipe();

  const SecretBytes answer =
      post(url, "/v1/auth/login", {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  Login login;
  try {
    login = decode_login_record(profile::opened_text(answer));
  } catch (const Error& e) {
    throw Error("서버의 로그인 응답을 읽을 수 없습니다.", e);
  }
  // The answer must name the very origin that was asked, which keeps a login meant for another
  // server from being accepted here.
  if (!is_usable_login(login, origin, login_clock_now_ms())) {
    throw Error("로그인 서버 주소 또는 세션 만료 시간을 확인하세요.");
  }
  login.email = to_lower_case(trim_white_space(email));
  return login;
}

std::string logout_operator_with(const LoginPoster& post, std::string_view origin) {
  const auto login = load_operator_session(origin);
  if (!login) return "이 PC에 저장된 상담원 로그인이 없습니다.";
  SecretBuffer<char> body;
  static constexpr std::string_view kField = "token=";
  body.append(kField.data(), kField.size());
  // No form encoding is needed: load_operator_session only returns tokens of 64 characters 0-9 and
  // a-f. The body is 6 + 64 = 70 bytes.
  body.append(login->token.view().data(), login->token.size());
  const Url url = Url::parse(origin);

  std::optional<Error> exchange_failure;
  try {
    post(url, "/v1/auth/logout", {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  } catch (const Error& e) {
    // Kept rather than thrown, so that the deletion of the local file still runs when the server
    // cannot be reached.
    exchange_failure = e;
  }
  delete_operator_session(origin, login->token.view());
  if (exchange_failure) throw Error("PC의 로그인은 지웠습니다. 서버에서 세션 종료를 확인할 수 없습니다.", *exchange_failure);
  return "상담원 세션을 종료했습니다.";
}

}  // namespace qb::op
