// HTTP requests of the tests over TLS.
#include "support/client_transport_impl.h"

namespace qb::signal::test {

// Blocks until the exchange ends, since the io_context is local and run inside run_request. The
// stream type given here selects the branch that makes a TLS handshake before sending.
HttpResult tls_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body, const std::map<std::string, std::string>& headers,
                       boost::asio::ssl::context& tls, std::chrono::milliseconds timeout) {
  net::io_context ioc;
  beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
  return run_request(ioc, stream, port, method, target, body, headers, timeout);
}

}  // namespace qb::signal::test
