// The login exchanges over WinHTTP.
#pragma once

#include "operator/login.h"

namespace qb::op {

// One synchronous POST of a form body with WinHTTP (5 s to resolve, connect and send, 10 s for
// each receive; redirects, cookies and automatic authentication disabled): the body of a 200
// answer, at most 4096 bytes. Failures are Errors with the exchange's texts and no cause.
SecretBytes post_login_form(const Url& origin, std::string_view path, std::span<const std::uint8_t> body);

// login_operator_with and logout_operator_with over post_login_form. Both block on the network
// and on profile files: callers run them as blocking jobs, never on a window or session thread.
Login login_operator(std::string_view origin, std::string_view email, SecretString&& password);
std::string logout_operator(std::string_view origin);

}  // namespace qb::op
