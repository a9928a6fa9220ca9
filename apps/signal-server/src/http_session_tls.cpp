// Connections over TLS.
#include <boost/asio/ssl/stream.hpp>

#include "http_session.h"

namespace qb::signal {

// Needs s.tls to be set, since the stream is built on it; run() then starts with the TLS
// handshake.
void serve_tls(SignalServer::State& s, tcp::socket socket, std::string remote) {
  auto session = std::make_shared<HttpSession<TlsStream>>(s, TlsStream(std::move(socket), *s.tls), std::move(remote));
  session->track(session);
  session->run();
}

}  // namespace qb::signal
