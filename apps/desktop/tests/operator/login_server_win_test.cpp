// Login and logout against the project's signaling server on loopback. The server is started by
// login_e2e.sh, which runs these tests with QB_LOGIN_SERVER (the signaling address),
// QB_LOGIN_EMAIL and QB_LOGIN_PASSWORD (an account of that server) set; without them they skip.
#include <windows.h>

#include <gtest/gtest.h>

#include "../profile/error_text.h"
#include "../profile/scoped_env.h"
#include "base/environment.h"
#include "base/utf8_path.h"
#include "operator/login.h"
#include "operator/login_win.h"
#include "support/test_support.h"

namespace qb::op {
namespace {

namespace fs = std::filesystem;
using qb::test::error_text;

constexpr const char* kWrongPassword = "등록한 이메일과 비밀번호를 확인하세요. 여러 번 실패했다면 5분 후에 다시 시도하세요.";

class LoginServerScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto server = environment_variable("QB_LOGIN_SERVER");
    const auto email = environment_variable("QB_LOGIN_EMAIL");
    const auto password = environment_variable("QB_LOGIN_PASSWORD");
    // Run by login_e2e.sh, which starts the server and sets these.
    ASSERT_TRUE(server && email && password) << "needs the signaling server that login_e2e.sh starts";
    server_ = *server;
    email_ = *email;
    password_ = *password;
    // The login origin of a local ws server: http with the port kept (the derivation itself has
    // native tests).
    Url url = Url::parse(server_);
    ASSERT_TRUE(url.set_scheme("http"));
    origin_ = url.origin();
  }

  fs::path session_file(std::string_view origin) const {
    return dir_.path() / path_from_utf8(operator_session_file_name(origin));
  }

  qb::test::TempDir dir_;
  qb::test::ScopedEnv env_{"QBM_PROFILE_DIR", path_to_utf8(dir_.path())};
  std::string server_, email_, password_, origin_;
};

TEST_F(LoginServerScriptedTest, SuccessStoresTheSealedLoginForItsOrigin) {
  // The login origin of a local ws server is its http origin with the port kept.
  EXPECT_EQ(origin_.substr(0, 17), "http://127.0.0.1:");
  std::string typed = "  " + email_ + " ";
  for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Login login = login_operator(origin_, typed, SecretString(password_));
  EXPECT_TRUE(is_usable_token(login.token.view()));
  EXPECT_EQ(login.origin, origin_);
  EXPECT_EQ(login.email, email_);
  EXPECT_FALSE(login.name.empty());

  // Stored as the main window stores it: one sealed file for this origin.
  store_operator_session(login);
  const std::string stored = qb::test::read_file(session_file(origin_));
  EXPECT_EQ(stored.find(login.token.view()), std::string::npos);
  EXPECT_EQ(stored.find("token"), std::string::npos);
  const auto loaded = load_operator_session(origin_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->token.view(), login.token.view());
  EXPECT_EQ(loaded->name, login.name);

  // Another port of the same host is another origin: nothing stored there.
  const std::string other = "http://127.0.0.1:" + std::to_string(std::stoi(origin_.substr(17)) + 1);
  EXPECT_NE(operator_session_file_name(other), operator_session_file_name(origin_));
  EXPECT_EQ(load_operator_session(other), std::nullopt);

  // Logout ends the session at the server and removes the file.
  EXPECT_EQ(logout_operator(origin_), "상담원 세션을 종료했습니다.");
  EXPECT_FALSE(fs::exists(session_file(origin_)));
  EXPECT_EQ(logout_operator(origin_), "이 PC에 저장된 상담원 로그인이 없습니다.");
}

TEST_F(LoginServerScriptedTest, WrongPasswordAndThenTooManyFailures) {
  // An address of its own, so that the throttling does not lock the account the other test uses.
  const std::string address = "throttle-" + std::to_string(GetCurrentProcessId()) + "@quillbeam.test";
  EXPECT_EQ(error_text([&] { login_operator(origin_, address, SecretString("wrong password")); }), kWrongPassword);
  EXPECT_EQ(error_text([&] { login_operator(origin_, email_, SecretString(password_ + "x")); }), kWrongPassword);
  std::string last;
  int attempts = 1;
  for (; attempts < 20; ++attempts) {
    last = error_text([&] { login_operator(origin_, address, SecretString("wrong password")); });
    if (last != kWrongPassword) break;
  }
  EXPECT_EQ(last, "로그인 요청이 많습니다. 잠시 후 다시 시도하세요.");
  EXPECT_LE(attempts, 10);
  EXPECT_FALSE(fs::exists(session_file(origin_)));
}

TEST_F(LoginServerScriptedTest, PathsTheServerDoesNotServe) {
  const SecretBytes form(reinterpret_cast<const std::uint8_t*>("token=x"), 7);
  EXPECT_EQ(error_text([&] { post_login_form(Url::parse(origin_), "/v1/auth/nothing", std::span(form.data(), form.size())); }),
            "서버에서 앱 로그인을 지원하지 않습니다. 서버 주소와 버전을 확인하세요.");
}

}  // namespace
}  // namespace qb::op
