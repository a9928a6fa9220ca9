// HTTP requests of the tests over plain TCP.
#include "support/client_transport_impl.h"

namespace qb::signal::test {

HttpResult plain_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body, const std::map<std::string, std::string>& headers,
                         std::chrono::milliseconds timeout) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  return run_request(ioc, stream, port, method, target, body, headers, timeout);
}

}  // namespace qb::signal::test
