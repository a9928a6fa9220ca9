// The operator login and logout exchange: form bodies in, JSON answers out. Password checks
// run PBKDF2 on a thread pool so that the connection loop never waits for them.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "accounts.h"
#include "event_log.h"

namespace qb::signal {

struct HttpReply {
  unsigned status = 200;
  std::string body;  // JSON
};

class OperatorLogin {
 public:
  OperatorLogin(boost::asio::any_io_executor io, boost::asio::thread_pool& pool, AccountBook& accounts,
                TokenStore& tokens, LoginThrottle& throttle, EventLog& log, std::string origin,
                unsigned max_parallel);

  // Checks a login form ("email", "password"); `done` runs on the io executor with 200 and the
  // login record, 400 for a malformed form, 401 for a wrong address, password or a suspended
  // account, 429 while the address is throttled or too many checks are running. The body is
  // wiped.
  void login(std::string body, const std::string& remote, std::function<void(HttpReply)> done);

  // Revokes the form's "token" (200 also for an unknown one; 400 without a token field).
  HttpReply logout(std::string body, const std::string& remote);

  unsigned in_flight() const { return in_flight_; }

 private:
  void finish(const std::string& email, bool matched, const std::string& remote,
              const std::function<void(HttpReply)>& done);

  boost::asio::any_io_executor io_;
  boost::asio::thread_pool& pool_;
  AccountBook& accounts_;
  TokenStore& tokens_;
  LoginThrottle& throttle_;
  EventLog& log_;
  std::string origin_;
  unsigned max_parallel_;
  unsigned in_flight_ = 0;
};

}  // namespace qb::signal
