// The portable rules of operator login: origins, records, the usable check, the answer limit, the
// status texts, and login and logout over a stand-in for the HTTP exchange.
#include "operator/login.h"

#include <gtest/gtest.h>

#include "../profile/error_text.h"
#include "../profile/fake_profile.h"

namespace qb::op {
namespace {

using qb::test::error_text;
using qb::test::FakeProfile;

// The parentheses matter: braces would build a two-character string from a list. The result is 64
// lowercase hexadecimal digits, the form is_usable_login accepts, and the malformed tokens below
// are cut or extended from it, so that they break one rule at a time.
const std::string kToken(64, 'a');
// A loopback origin with an explicit port, in exactly the spelling the usable check compares
// against.
const std::string kOrigin = "http://127.0.0.1:8080";

// An empty email is more than a convenience default: encode_login_record leaves the key out for
// it, so the default selects the record form without "email".
Login login(std::string token, std::string origin, std::uint64_t expires, std::string email = {}) {
  Login l;
  l.token = SecretString(token);
  l.origin = std::move(origin);
  l.name = "김상담";
  l.email = std::move(email);
  l.expires = expires;
  return l;
}

// The clock yields an optional that is empty for a time before 1970, so this dereference presumes
// a machine clock set later than that.
std::uint64_t now_ms() { return *login_clock_now_ms(); }
std::uint64_t in_an_hour() { return now_ms() + 3600 * 1000; }

// The parts are pasted in without JSON escaping, so arguments must not contain quotes or
// backslashes. `email_part` carries its own leading comma, which lets an empty string drop the key
// and still leave valid JSON. The default address differs from those typed in the tests, so a
// result shows which of the two was used.
std::string response(std::string_view token, std::string_view origin, std::uint64_t expires,
                     std::string_view email_part = R"(,"email":"Server@Example.com")") {
  return R"({"token":")" + std::string(token) + R"(","origin":")" + std::string(origin) + R"(","name":"김상담")" +
         std::string(email_part) + R"(,"expires":)" + std::to_string(expires) + "}";
}

SecretBytes bytes(std::string_view text) {
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A stand-in exchange: records each request and answers with what the test gives it.
struct FakeServer {
  // Holds copies, because the path and body handed to the poster are borrowed views that need not
  // outlive the call.
  struct Request {
    std::string origin;
    std::string path;
    std::string body;
  };
  std::vector<Request> requests;
  // The default is an empty body, which logout accepts. A login test has to replace it, since an
  // empty body cannot be read as a login.
  std::function<SecretBytes()> answer = [] { return SecretBytes(); };

  // The returned function keeps a pointer to this object, so the server must outlive it. The
  // request is recorded before `answer` runs, so an exchange that throws still leaves its request
  // behind, and an answer can change stored state in the middle of a job.
  LoginPoster poster() {
    return [this](const Url& origin, std::string_view path, std::span<const std::uint8_t> body) {
      requests.push_back({origin.origin(), std::string(path), std::string(body.begin(), body.end())});
      return answer();
    };
  }
};

TEST(LoginOriginTest, SignalingAddressGivesTheLoginOrigin) {
  struct Case {
    std::string address;
    std::string origin;
  };
  // wss becomes https and ws becomes http, while a port is dropped only if it is the default of
  // its own scheme: 443 disappears after wss, but 80 after wss stays. Surrounding blanks and a
  // closing slash go, and scheme and host turn to lower case, so different spellings of one server
  // lead to the same origin and hence the same stored login.
  const std::vector<Case> cases{
      {"wss://signal.quillbeam.kr", "https://signal.quillbeam.kr"},
      {"wss://signal.quillbeam.kr/", "https://signal.quillbeam.kr"},
      {"wss://signal.quillbeam.kr:443", "https://signal.quillbeam.kr"},
      {"wss://signal.quillbeam.kr:8443", "https://signal.quillbeam.kr:8443"},
      {"wss://signal.quillbeam.kr:80", "https://signal.quillbeam.kr:80"},
      {"ws://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"ws://localhost", "http://localhost"},
      {"ws://[::1]:9000/", "http://[::1]:9000"},
      {"  WSS://Signal.Example.KR  ", "https://signal.example.kr"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_login_server_url(c.address), c.origin) << c.address;
  // The address rule's own errors are passed on.
  EXPECT_EQ(error_text([] { validate_login_server_url("https://signal.example.kr"); }), "외부 서버에는 wss:// 주소가 필요합니다.");
  EXPECT_EQ(error_text([] { validate_login_server_url("ws://example.kr"); }), "외부 서버에는 wss:// 주소가 필요합니다.");
  EXPECT_EQ(error_text([] { validate_login_server_url("wss://s.kr/path"); }), "경로와 인증 정보가 없는 서버 주소를 입력하세요.");
}

// The whole origin goes into the name, port included, so 8080 and 8081 give unrelated files. These
// literals also pin the name for logins already on disk: with another input or layout,
// load_operator_session would look for a different file and report no login.
TEST(LoginFileNameTest, Sha256OfTheOrigin) {
  EXPECT_EQ(operator_session_file_name("https://signal.quillbeam.kr"),
            "operator-26df3bcbf6d2cad382987be4a22be640cf3b684972069d44b8b9df99d6b1c33b.bin");
  EXPECT_EQ(operator_session_file_name("http://127.0.0.1:8080"),
            "operator-d30a576c0318716717366ab932e3d7dfbc4009a5bc10176403b60892912f070e.bin");
  EXPECT_EQ(operator_session_file_name("http://127.0.0.1:8081"),
            "operator-08d5f409490f61fc00aed4d165513bd2b839138fef6ecdcdd3f33270bfeee80a.bin");
}

TEST(LoginRecordTest, StoredFormAndReadingRules) {
  // The stored form is compact JSON in a fixed key order, with non-ASCII text written as it is
  // rather than as escapes.
  EXPECT_EQ(encode_login_record(login(kToken, kOrigin, 1700000000123, "a@b.kr")).view(),
            R"({"token":")" + kToken + R"(","origin":"http://127.0.0.1:8080","name":"김상담","email":"a@b.kr","expires":1700000000123})");
  // With no email the key is left out altogether instead of being written as an empty string.
  EXPECT_EQ(encode_login_record(login(kToken, kOrigin, 5)).view(),
            R"({"token":")" + kToken + R"(","origin":"http://127.0.0.1:8080","name":"김상담","expires":5})");

  // Keys may come in any order, an unknown key is skipped together with its nested value, and a
  // missing email reads as empty.
  const Login read = decode_login_record(R"({"expires":7,"name":"n","extra":[1],"origin":"o","token":"t"})");
  EXPECT_EQ(read.token.view(), "t");
  EXPECT_EQ(read.email, "");
  EXPECT_EQ(read.expires, 7u);
  // A record may also be an array in field order. The largest 64-bit value must come back exactly;
  // a detour through a double would round it up to 2^64.
  EXPECT_EQ(decode_login_record(R"(["t","o","n","e",18446744073709551615])").expires, 18446744073709551615u);

  struct Case {
    std::string json;
    std::string error;
  };
  // The columns show where reading stops. A missing field is noticed at the closing brace, column
  // 37 of a 37-character text, and a duplicate at the end of the repeated key, before its value is
  // read. A bad number is reported at its last character: "-1" fills columns 48 and 49, so the
  // error names 49.
  const std::vector<Case> cases{
      {R"({"origin":"o","name":"n","expires":1})", "missing field `token` at line 1 column 37"},
      {R"({"token":"t","origin":"o","name":"n"})", "missing field `expires` at line 1 column 37"},
      {R"({"token":"t","token":"u","origin":"o","name":"n","expires":1})", "duplicate field `token` at line 1 column 20"},
      {R"({"token":"t","origin":"o","name":"n","expires":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 49"},
      {R"({"token":"t","origin":"o","name":"n","expires":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 50"},
      {R"({"token":5,"origin":"o","name":"n","expires":1})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"token":"t","origin":"o","name":"n","expires":1} x)", "trailing characters at line 1 column 51"},
      {R"(["t","o","n","e"])", "invalid length 4, expected struct Login with 5 elements at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text([&] { decode_login_record(c.json); }), c.error) << c.json;
}

TEST(UsableLoginTest, OriginTokenAndExpiry) {
  // The time is handed in rather than read from the clock, so that the expiry limit can be tested
  // to the millisecond.
  const std::uint64_t now = 1'800'000'000'000;
  struct Case {
    std::string name;
    Login login;
    std::optional<std::uint64_t> now;
    bool usable;
  };
  std::vector<Case> cases;
  // One millisecond left is enough. The next case, with expiry equal to now, is already expired,
  // so the comparison is strict.
  cases.push_back({"good", login(kToken, kOrigin, now + 1), now, true});
  cases.push_back({"expires_this_millisecond", login(kToken, kOrigin, now), now, false});
  cases.push_back({"expired", login(kToken, kOrigin, now - 1), now, false});
  // Without a readable time no expiry can be judged, so an otherwise good login counts as
  // unusable.
  cases.push_back({"clock_before_1970", login(kToken, kOrigin, now + 1), std::nullopt, false});
  // Origins are compared byte for byte with no clean-up: a closing slash or an upper-case scheme
  // is a mismatch even though it names the same server.
  cases.push_back({"origin_with_slash", login(kToken, kOrigin + "/", now + 1), now, false});
  cases.push_back({"origin_in_other_case", login(kToken, "HTTP://127.0.0.1:8080", now + 1), now, false});
  cases.push_back({"token_63", login(kToken.substr(1), kOrigin, now + 1), now, false});
  cases.push_back({"token_65", login(kToken + "a", kOrigin, now + 1), now, false});
  // Swapping the first character keeps the length at 64, so this case and the next fail on the
  // character alone: upper case is refused, and so is a letter beyond f.
  cases.push_back({"token_upper", login("A" + kToken.substr(1), kOrigin, now + 1), now, false});
  cases.push_back({"token_g", login("g" + kToken.substr(1), kOrigin, now + 1), now, false});
  cases.push_back({"token_digits", login(std::string(64, '7'), kOrigin, now + 1), now, true});
  for (const auto& c : cases) EXPECT_EQ(is_usable_login(c.login, kOrigin, c.now), c.usable) << c.name;
}

TEST(UsableLoginTest, FileTimeConversion) {
  // File times count 100-nanosecond ticks from 1601, and this many ticks lead up to 1970. One
  // millisecond is 10,000 ticks.
  const std::uint64_t epoch = 116444736000000000ull;
  EXPECT_EQ(unix_ms_from_file_time(epoch), 0u);
  // 59,999 ticks past the epoch divide to 5, because the started millisecond is cut off and not
  // rounded up.
  EXPECT_EQ(unix_ms_from_file_time(epoch + 5 * 10000 + 9999), 5u);
  // One tick before 1970 has to give no value; an unsigned subtraction would otherwise wrap to a
  // huge time and make logins look expired or not at random.
  EXPECT_EQ(unix_ms_from_file_time(epoch - 1), std::nullopt);
  const auto now = login_clock_now_ms();
  ASSERT_TRUE(now);
  // A plausibility limit in late 2023, which catches a wrong unit or epoch in the real clock
  // reading.
  EXPECT_GT(*now, 1'700'000'000'000u);
}

TEST(LoginAnswerTest, AtMost4096Bytes) {
  const std::vector<std::uint8_t> piece(1024, 'x');
  LoginAnswer exact;
  // Four pieces of 1024 bytes reach the limit exactly, and the limit itself is still allowed.
  for (int i = 0; i < 4; ++i) exact.append(piece);
  EXPECT_EQ(exact.take().size(), 4096u);
  LoginAnswer over;
  for (int i = 0; i < 4; ++i) over.append(piece);
  // Byte 4097 makes append throw. What had been collected is dropped as well, so the following
  // take() yields nothing instead of a cut-off answer.
  EXPECT_EQ(error_text([&] { over.append(std::vector<std::uint8_t>{'y'}); }), "로그인 응답이 너무 큽니다.");
  EXPECT_TRUE(over.take().empty());
}

TEST(LoginStatusTest, TextsOfTheStatusTable) {
  // Four statuses have a text of their own, with 404 and 405 sharing one. The rest get the general
  // text with the number filled in, and that includes 204 and 302, which are not error codes in
  // HTTP.
  const std::vector<std::pair<std::uint32_t, std::string>> cases{
      {401, "등록한 이메일과 비밀번호를 확인하세요. 여러 번 실패했다면 5분 후에 다시 시도하세요."},
      {404, "서버에서 앱 로그인을 지원하지 않습니다. 서버 주소와 버전을 확인하세요."},
      {405, "서버에서 앱 로그인을 지원하지 않습니다. 서버 주소와 버전을 확인하세요."},
      {429, "로그인 요청이 많습니다. 잠시 후 다시 시도하세요."},
      {204, "계정 요청을 처리할 수 없습니다 (HTTP 204)."},
      {302, "계정 요청을 처리할 수 없습니다 (HTTP 302)."},
      {500, "계정 요청을 처리할 수 없습니다 (HTTP 500)."},
  };
  for (const auto& [status, text] : cases) {
    const Error e = login_status_error(status);
    EXPECT_EQ(e.message(), text);
    // The text stands alone here; a failed logout is what later places it as a cause beneath its
    // own message.
    EXPECT_TRUE(e.causes().empty());
  }
}

TEST(LoginJobTest, SendsTheEncodedFormAndReturnsTheTypedAddress) {
  FakeServer server;
  server.answer = [&] { return bytes(response(kToken, kOrigin, in_an_hour())); };
  SecretString password("p w!&=가");
  // Address and size are taken before the move, because afterwards the object need not hold them
  // any more.
  const char* storage = password.view().data();
  const std::size_t size = password.size();
  const Login result = login_operator_with(server.poster(), kOrigin, "  Kim.Ops+1@Example.KR\u3000", std::move(password));
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].origin, kOrigin);
  EXPECT_EQ(server.requests[0].path, "/v1/auth/login");
  // The address goes out as typed: two leading blanks become "++", the capitals stay, and the wide
  // blank U+3000 becomes %E3%80%80. A real plus must be sent as %2B, since a bare plus means a
  // blank in this encoding. In the password, "&" and "=" are escaped so that they cannot end the
  // field or start another.
  EXPECT_EQ(server.requests[0].body, "email=++Kim.Ops%2B1%40Example.KR%E3%80%80&password=p+w%21%26%3D%EA%B0%80");
  EXPECT_EQ(result.token.view(), kToken);
  EXPECT_EQ(result.name, "김상담");
  EXPECT_EQ(result.email, "kim.ops+1@example.kr");
  for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(storage[i], 0) << i;

  // Without "email" in the answer the typed address is used all the same.
  server.answer = [&] { return bytes(response(kToken, kOrigin, in_an_hour(), "")); };
  // Lower-casing reaches beyond ASCII: Ä becomes ä.
  EXPECT_EQ(login_operator_with(server.poster(), kOrigin, "ÄBC@X.KR", SecretString("pw")).email, "äbc@x.kr");
}

TEST(LoginJobTest, AnswersThatAreNotAUsableLoginFail) {
  struct Case {
    std::string name;
    std::string answer;
    std::string error;
  };
  const std::uint64_t later = in_an_hour();
  // Two kinds of failure differ in their text. An answer that cannot be read gets the reading
  // message followed by the parser's own error, whereas one that reads well but fails the usable
  // check gets a single shared text, whichever of origin, token or expiry was at fault.
  const std::vector<Case> cases{
      {"not_json", "<html>", "서버의 로그인 응답을 읽을 수 없습니다.: expected value at line 1 column 1"},
      {"missing_token", R"({"origin":"o","name":"n","expires":1})",
       "서버의 로그인 응답을 읽을 수 없습니다.: missing field `token` at line 1 column 37"},
      {"origin_with_slash", response(kToken, kOrigin + "/", later), "로그인 서버 주소 또는 세션 만료 시간을 확인하세요."},
      {"origin_other_case", response(kToken, "HTTP://127.0.0.1:8080", later), "로그인 서버 주소 또는 세션 만료 시간을 확인하세요."},
      {"token_63", response(kToken.substr(1), kOrigin, later), "로그인 서버 주소 또는 세션 만료 시간을 확인하세요."},
      {"token_upper", response("F" + kToken.substr(1), kOrigin, later), "로그인 서버 주소 또는 세션 만료 시간을 확인하세요."},
      {"expired", response(kToken, kOrigin, now_ms() - 1), "로그인 서버 주소 또는 세션 만료 시간을 확인하세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    server.answer = [&] { return bytes(c.answer); };
    EXPECT_EQ(error_text([&] { login_operator_with(server.poster(), kOrigin, "a@b.kr", SecretString("pw")); }), c.error);
  }
  // The exchange's own failures pass through unchanged, and the password is wiped all the same.
  FakeServer refusing;
  // The return type has to be spelled out: a lambda that only throws is deduced as void and would
  // not convert to the type of `answer`.
  refusing.answer = []() -> SecretBytes { throw login_status_error(401); };
  SecretString password("secret password");
  const char* storage = password.view().data();
  EXPECT_EQ(error_text([&] { login_operator_with(refusing.poster(), kOrigin, "a@b.kr", std::move(password)); }),
            "등록한 이메일과 비밀번호를 확인하세요. 여러 번 실패했다면 5분 후에 다시 시도하세요.");
  EXPECT_EQ(storage[0], 0);
  // This exchange would fail with the 401 text, so getting "missing scheme" shows that the origin
  // is parsed before anything is posted.
  EXPECT_EQ(error_text([&] { login_operator_with(refusing.poster(), "not a url", "a@b.kr", SecretString("p")); }),
            "missing scheme");
}

// ---- the stored login ----

TEST(StoredLoginTest, StoreLoadAndTheFileThatHoldsIt) {
  FakeProfile profile;
  // A missing file means logged out and is not an error.
  EXPECT_EQ(load_operator_session(kOrigin), std::nullopt);
  store_operator_session(login(kToken, kOrigin, in_an_hour(), "kim@x.kr"));
  const auto file = profile.file(operator_session_file_name(kOrigin));
  const std::string stored = qb::test::read_file(file);
  // The token must not appear readable in the file. The next check opens the sealed content to
  // show that the record really is inside.
  EXPECT_EQ(stored.find(kToken), std::string::npos);
  EXPECT_NE(qb::test::fake_opened(stored).find(R"("email":"kim@x.kr")"), std::string::npos);
  const auto loaded = load_operator_session(kOrigin);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->token.view(), kToken);
  EXPECT_EQ(loaded->email, "kim@x.kr");
  // Another port is another origin with a file of its own.
  EXPECT_EQ(load_operator_session("http://127.0.0.1:8081"), std::nullopt);
}

TEST(StoredLoginTest, UnusableStoredLoginsReadAsLoggedOutAndStay) {
  struct Case {
    std::string name;
    Login stored;
  };
  std::vector<Case> cases;
  cases.push_back({"expired", login(kToken, kOrigin, 1000)});
  // The file sits under the name for kOrigin while its record names another port, so the origin
  // inside the record is checked as well as the file name.
  cases.push_back({"issued_for_another_origin", login(kToken, "http://127.0.0.1:9999", in_an_hour())});
  cases.push_back({"malformed_token", login("abc", kOrigin, in_an_hour())});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProfile profile;
    const auto file = profile.file(operator_session_file_name(kOrigin));
    // Writing the file directly puts in records as they are, properly sealed, so that the usable
    // check is the one thing left to turn them down.
    qb::test::write_file(file, qb::test::fake_sealed(encode_login_record(c.stored).view()));
    EXPECT_EQ(load_operator_session(kOrigin), std::nullopt);
    FakeServer server;
    // Logout treats such a record like no login: no token is sent, and the file stays where it is.
    EXPECT_EQ(logout_operator_with(server.poster(), kOrigin), "이 PC에 저장된 상담원 로그인이 없습니다.");
    EXPECT_TRUE(server.requests.empty());
    EXPECT_TRUE(std::filesystem::exists(file));
  }
}

TEST(StoredLoginTest, DamagedFilesFailLoadAndDelete) {
  FakeProfile profile;
  const auto file = profile.file(operator_session_file_name(kOrigin));
  // This fails at unsealing. Deletion fails too, since it has to open the record to compare the
  // token before it may remove the file.
  qb::test::write_file(file, "not sealed");
  EXPECT_EQ(error_text([] { load_operator_session(kOrigin); }), "Windows 사용자 보호 저장소를 열 수 없습니다.");
  EXPECT_EQ(error_text([] { delete_operator_session(kOrigin, kToken); }), "Windows 사용자 보호 저장소를 열 수 없습니다.");
  // Now the file opens but the record inside is incomplete. The token is present, so the first
  // field found missing is the origin, at the closing brace in column 13.
  qb::test::write_file(file, qb::test::fake_sealed(R"({"token":"t"})"));
  EXPECT_EQ(error_text([] { load_operator_session(kOrigin); }), "missing field `origin` at line 1 column 13");
  FakeServer server;
  // Logout passes the load error on and stops before posting, so the server sees no request.
  EXPECT_EQ(error_text([&] { logout_operator_with(server.poster(), kOrigin); }), "missing field `origin` at line 1 column 13");
  EXPECT_TRUE(server.requests.empty());
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(StoredLoginTest, DeleteRemovesOnlyTheVeryToken) {
  FakeProfile profile;
  const auto file = profile.file(operator_session_file_name(kOrigin));
  delete_operator_session(kOrigin, kToken);  // nothing stored: success
  store_operator_session(login(kToken, kOrigin, 1000));  // expired, still deleted by its token
  // A token of the right length but with other digits leaves the file alone, and so does the
  // 63-character piece of the right one below: the whole token has to match.
  delete_operator_session(kOrigin, std::string(64, 'b'));
  EXPECT_TRUE(std::filesystem::exists(file));
  delete_operator_session(kOrigin, kToken.substr(1));
  EXPECT_TRUE(std::filesystem::exists(file));
  delete_operator_session(kOrigin, kToken);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(LogoutJobTest, OutcomesOfTheExchangeAndTheDeletion) {
  FakeProfile profile;
  const auto file = profile.file(operator_session_file_name(kOrigin));

  store_operator_session(login(kToken, kOrigin, in_an_hour()));
  FakeServer ok;
  EXPECT_EQ(logout_operator_with(ok.poster(), kOrigin), "상담원 세션을 종료했습니다.");
  ASSERT_EQ(ok.requests.size(), 1u);
  EXPECT_EQ(ok.requests[0].path, "/v1/auth/logout");
  EXPECT_EQ(ok.requests[0].body, "token=" + kToken);
  EXPECT_FALSE(std::filesystem::exists(file));

  // The first logout removed the file, so the refused one needs a fresh login to work on.
  store_operator_session(login(kToken, kOrigin, in_an_hour()));
  FakeServer refusing;
  refusing.answer = []() -> SecretBytes { throw login_status_error(401); };
  // Caught by hand because message and causes are checked separately: the message says that the
  // local login is gone, and the cause keeps the server's reason. The file is deleted even though
  // the exchange failed.
  try {
    logout_operator_with(refusing.poster(), kOrigin);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "PC의 로그인은 지웠습니다. 서버에서 세션 종료를 확인할 수 없습니다.");
    EXPECT_EQ(e.causes(), std::vector<std::string>{
                              "등록한 이메일과 비밀번호를 확인하세요. 여러 번 실패했다면 5분 후에 다시 시도하세요."});
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(LogoutJobTest, ALoginStoredMeanwhileByAnotherWindowSurvives) {
  FakeProfile profile;
  store_operator_session(login(kToken, kOrigin, in_an_hour()));
  const std::string newer(64, 'c');
  FakeServer server;
  // The newer login replaces the file while the exchange is running. Logout sent the "a" token and
  // deletes by that same token, so it finds "c" in the file and leaves it. Removing the file
  // unconditionally after the exchange would log the other window out.
  server.answer = [&] {
    store_operator_session(login(newer, kOrigin, in_an_hour()));
    return SecretBytes();
  };
  EXPECT_EQ(logout_operator_with(server.poster(), kOrigin), "상담원 세션을 종료했습니다.");
  const auto kept = load_operator_session(kOrigin);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->token.view(), newer);
}

}  // namespace
}  // namespace qb::op
