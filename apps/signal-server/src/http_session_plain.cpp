// Connections over plain TCP (loopback only).
#include "http_session.h"

namespace qb::signal {

void serve_plain(SignalServer::State& s, tcp::socket socket, std::string remote) {
  auto session = std::make_shared<HttpSession<PlainStream>>(s, PlainStream(std::move(socket)), std::move(remote));
  session->track(session);
  session->run();
}

}  // namespace qb::signal
