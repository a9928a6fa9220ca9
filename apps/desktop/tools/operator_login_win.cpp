// A console tool for tests and the demo: logs an operator in at a signaling server and stores
// the login in the profile (QBM_PROFILE_DIR), as the main window's login does.
//   qb-operator-login <server address> <e-mail>     (the password on standard input)
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "base/error.h"
#include "base/secret.h"
#include "base/std_streams.h"
#include "base/wide_string.h"
#include "operator/login.h"
#include "operator/login_win.h"

int wmain(int argc, wchar_t** argv) {
  try {
    if (argc != 3) throw qb::Error("usage: qb-operator-login <server address> <e-mail>  (password on stdin)");
    const std::string server = qb::narrow(argv[1]);
    const std::string email = qb::narrow(argv[2]);
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    qb::SecretString password(line);
    qb::wipe_string(line);
    const std::string origin = qb::op::validate_login_server_url(server);
    qb::op::Login login = qb::op::login_operator(origin, email, std::move(password));
    qb::op::store_operator_session(login);
    qb::write_standard_output("로그인: " + login.name + "\n");
    return 0;
  } catch (...) {
    qb::write_standard_error("Error: " + qb::error_from_current_exception().full() + "\n");
    return 1;
  }
}
