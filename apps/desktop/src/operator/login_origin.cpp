// The login origin, apart from the rest of login so that code which only handles stored logins
// does not pull in the signaling address rules.
#include "base/error.h"
#include "base/signaling_url.h"
#include "operator/login.h"

namespace qb::op {

std::string validate_login_server_url(std::string_view signaling_address) {
  Url url = validate_signaling_url(signaling_address);
  if (!url.set_scheme(url.scheme() == "wss" ? "https" : "http")) throw Error("잘못된 로그인 서버 주소입니다.");
  return url.origin();
}

}  // namespace qb::op
