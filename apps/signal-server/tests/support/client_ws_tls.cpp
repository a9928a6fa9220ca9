// The WebSocket test client over TLS.
#include "support/client_transport_impl.h"

namespace qb::signal::test {

// `options.tls` must hold a context, since it is dereferenced here and handed to the TLS stream's
// constructor. As with plain TCP, the channel is returned before the handshakes finish, and `done`
// reports how they went.
std::shared_ptr<WsClient::Channel> start_tls_channel(ClientLoop& loop, std::shared_ptr<WsClient::Inbox> inbox,
                                                     std::uint16_t port, const std::string& target,
                                                     const ClientOptions& options,
                                                     std::shared_ptr<std::promise<unsigned>> done) {
  return start_channel<beast::ssl_stream<beast::tcp_stream>>(loop, std::move(inbox), port, target, options,
                                                             std::move(done), *options.tls);
}

}  // namespace qb::signal::test
