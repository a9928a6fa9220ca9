// The WinHTTP login exchange against a loopback HTTP peer of the test's own: the request it sends,
// every status text, the answer limit, redirects that are not followed, and logout's deletion of
// the local login whatever the server answers.
#include <windows.h>

#include <gtest/gtest.h>

#include "../profile/error_text.h"
#include "../profile/scoped_env.h"
#include "base/utf8_path.h"
#include "http_peer_win.h"
#include "operator/login.h"
#include "operator/login_win.h"
#include "support/test_support.h"

namespace qb::op {
namespace {

namespace fs = std::filesystem;
using qb::test::error_text;
using qb::test::LocalHttpPeer;

const std::vector<std::uint8_t> kForm{'a', '=', '1'};

// Makes one request and copies the body out of the SecretBytes as text. Queue the peer's answer
// before calling, since an empty queue is answered with a 500. Failures leave as exceptions, which
// the tests turn into text with error_text.
std::string post_text(const std::string& origin, std::string_view path = "/v1/auth/login") {
  const SecretBytes body = post_login_form(Url::parse(origin), path, kForm);
  return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

// The email is deliberately unlike the address the login test types, so that test can tell which
// of the two ends up in the Login. The origin is a parameter because the peer's port is known only
// at run time.
std::string login_json(const std::string& origin, std::uint64_t expires, const std::string& token = std::string(64, 'd')) {
  return R"({"email":"Ops@Example.com","expires":)" + std::to_string(expires) + R"(,"name":"김상담","origin":")" + origin +
         R"(","token":")" + token + R"("})";
}

// Expiry is in milliseconds: 3600 * 1000 = 3,600,000 ms ahead of the login clock.
std::uint64_t in_an_hour() { return *login_clock_now_ms() + 3600 * 1000; }

TEST(LoginHttpWinTest, SendsOnePostWithTheFormAndReturnsTheBody) {
  LocalHttpPeer peer;
  peer.answer(200, "OK", "hello");
  EXPECT_EQ(post_text(peer.origin()), "hello");
  // The peer records a request before it sends the reply, so the entry is already there when
  // post_text returns. The size is asserted first because the lines below index element 0.
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head.substr(0, requests[0].head.find("\r\n")), "POST /v1/auth/login HTTP/1.1");
  EXPECT_NE(requests[0].head.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos) << requests[0].head;
  EXPECT_NE(requests[0].head.find("User-Agent: Quillbeam"), std::string::npos) << requests[0].head;
  EXPECT_EQ(requests[0].body, "a=1");
}

TEST(LoginHttpWinTest, StatusesOtherThan200HaveTheirTexts) {
  struct Case {
    int status;
    std::string text;
  };
  const std::vector<Case> cases{
      {401, "등록한 이메일과 비밀번호를 확인하세요. 여러 번 실패했다면 5분 후에 다시 시도하세요."},
      {404, "서버에서 앱 로그인을 지원하지 않습니다. 서버 주소와 버전을 확인하세요."},
      {405, "서버에서 앱 로그인을 지원하지 않습니다. 서버 주소와 버전을 확인하세요."},
      {429, "로그인 요청이 많습니다. 잠시 후 다시 시도하세요."},
      {204, "계정 요청을 처리할 수 없습니다 (HTTP 204)."},
      {500, "계정 요청을 처리할 수 없습니다 (HTTP 500)."},
  };
  LocalHttpPeer peer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A 204 carries no body. The other rows send one to show that the error text depends on the
    // status alone.
    peer.answer(c.status, "Status", c.status == 204 ? "" : "body that is not read");
    EXPECT_EQ(error_text([&] { post_text(peer.origin()); }), c.text);
  }
}

TEST(LoginHttpWinTest, RedirectIsAnAnswerAndItsTargetIsNeverContacted) {
  // The target counts a connection as soon as it accepts it, before reading anything, so even a
  // connection without a request would show in connections().
  LocalHttpPeer target;
  LocalHttpPeer peer;
  // Extra header lines must bring their own line end; answer() adds only the blank line that
  // closes the head.
  peer.answer(302, "Found", "", "Location: " + target.origin() + "/v1/auth/login\r\n");
  EXPECT_EQ(error_text([&] { post_text(peer.origin()); }), "계정 요청을 처리할 수 없습니다 (HTTP 302).");
  EXPECT_EQ(target.connections(), 0u);
  // The same with the redirect statuses that keep the method.
  peer.answer(307, "Temporary Redirect", "", "Location: " + target.origin() + "/\r\n");
  EXPECT_EQ(error_text([&] { post_text(peer.origin()); }), "계정 요청을 처리할 수 없습니다 (HTTP 307).");
  EXPECT_EQ(target.connections(), 0u);
}

TEST(LoginHttpWinTest, AnswersUpTo4096BytesAreRead) {
  LocalHttpPeer peer;
  // The limit is inclusive: 4096 bytes pass and 4097, one more, are refused.
  peer.answer(200, "OK", std::string(4096, 'x'));
  EXPECT_EQ(post_text(peer.origin()).size(), 4096u);
  peer.answer(200, "OK", std::string(4097, 'x'));
  EXPECT_EQ(error_text([&] { post_text(peer.origin()); }), "로그인 응답이 너무 큽니다.");
  // A body without a length, sent in chunks, is held to the same limit.
  const std::string chunk(3000, 'y');
  // Uses the raw overload because the other one always writes a Content-Length. bb8 is hexadecimal
  // for 3000, so each chunk fits the limit alone but the two make 6000 bytes; only a check on the
  // running total catches that.
  peer.answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\nbb8\r\n" + chunk + "\r\nbb8\r\n" +
              chunk + "\r\n0\r\n\r\n");
  EXPECT_EQ(error_text([&] { post_text(peer.origin()); }), "로그인 응답이 너무 큽니다.");
}

TEST(LoginHttpWinTest, TransportFailuresHaveTheirTexts) {
  // A port nobody listens on: the peer is gone once its object is.
  std::string closed_origin;
  {
    LocalHttpPeer gone;
    // The origin is copied out while the peer lives; leaving the block then joins its thread and
    // closes the listening socket.
    closed_origin = gone.origin();
  }
  EXPECT_EQ(error_text([&] { post_text(closed_origin); }), "로그인 서버 연결 또는 인증서 확인 실패");
  // TLS to a server that speaks plain HTTP fails the handshake.
  LocalHttpPeer plain;
  // This answer is never taken from the queue: the peer closes the connection when the first byte
  // is that of a TLS handshake record.
  plain.answer(200, "OK", "x");
  EXPECT_EQ(error_text([&] { post_text("https://127.0.0.1:" + std::to_string(plain.port())); }),
            "로그인 서버 연결 또는 인증서 확인 실패");
  // No peer is needed for these two: the first address has a host but no port, the second has no
  // host at all.
  EXPECT_EQ(error_text([] { post_text("foo://example"); }), "포트 오류");
  EXPECT_EQ(error_text([] { post_text("foo:/path"); }), "로그인 서버 주소 오류");
}

TEST(LoginHttpWinTest, LoginThroughWinHttpGivesAUsableLogin) {
  LocalHttpPeer peer;
  peer.answer(200, "OK", login_json(peer.origin(), in_an_hour()));
  const Login login = login_operator(peer.origin(), " Kim@Example.KR ", SecretString("pass word+"));
  EXPECT_EQ(login.token.view(), std::string(64, 'd'));
  EXPECT_EQ(login.email, "kim@example.kr");
  EXPECT_EQ(login.origin, peer.origin());
  ASSERT_EQ(peer.requests().size(), 1u);
  // The form carries the address as typed, blanks and capitals included: a blank becomes +, @
  // becomes %40 and a literal + becomes %2B.
  EXPECT_EQ(peer.requests()[0].body, "email=+Kim%40Example.KR+&password=pass+word%2B");
  // An answer for another origin is refused.
  peer.answer(200, "OK", login_json("http://127.0.0.1:1", in_an_hour()));
  EXPECT_EQ(error_text([&] { login_operator(peer.origin(), "a@b.kr", SecretString("p")); }),
            "로그인 서버 주소 또는 세션 만료 시간을 확인하세요.");
}

TEST(LoginHttpWinTest, LogoutRefusedByTheServerStillDeletesTheLocalLogin) {
  qb::test::TempDir dir;
  // Points the session store at the temporary directory, so the test leaves a real login alone.
  // Declared after dir, it is destroyed before the directory is.
  qb::test::ScopedEnv env("QBM_PROFILE_DIR", path_to_utf8(dir.path()));
  LocalHttpPeer peer;
  Login stored;
  const std::string token(64, '7');
  stored.token = SecretString(token);
  stored.origin = peer.origin();
  stored.name = "n";
  stored.expires = in_an_hour();
  store_operator_session(stored);
  const fs::path file = dir.path() / path_from_utf8(operator_session_file_name(peer.origin()));
  // Without this check, the file's absence after the logout would prove nothing.
  ASSERT_TRUE(fs::exists(file));
  peer.answer(401, "Unauthorized", "");
  try {
    logout_operator(peer.origin());
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message reports the local result, while the text for the 401 is kept as its cause.
    EXPECT_EQ(e.message(), "PC의 로그인은 지웠습니다. 서버에서 세션 종료를 확인할 수 없습니다.");
    EXPECT_EQ(e.causes(),
              std::vector<std::string>{"등록한 이메일과 비밀번호를 확인하세요. 여러 번 실패했다면 5분 후에 다시 시도하세요."});
  }
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].head.substr(0, peer.requests()[0].head.find("\r\n")), "POST /v1/auth/logout HTTP/1.1");
  EXPECT_EQ(peer.requests()[0].body, "token=" + token);
  // Nothing stored any more: nothing is sent.
  EXPECT_EQ(logout_operator(peer.origin()), "이 PC에 저장된 상담원 로그인이 없습니다.");
  // The peer's list keeps growing over its lifetime, so a count still at 1 means the second logout
  // sent no request.
  EXPECT_EQ(peer.requests().size(), 1u);
}

}  // namespace
}  // namespace qb::op
