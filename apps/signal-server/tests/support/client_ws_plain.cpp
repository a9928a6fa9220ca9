// The WebSocket test client over plain TCP.
#include "support/client_transport_impl.h"

namespace qb::signal::test {

// A TCP stream is built from the loop's io_context alone, so no extra arguments are passed and
// `options.tls` is not read. The channel may still be connecting on return; `done` reports the
// outcome.
std::shared_ptr<WsClient::Channel> start_plain_channel(ClientLoop& loop, std::shared_ptr<WsClient::Inbox> inbox,
                                                       std::uint16_t port, const std::string& target,
                                                       const ClientOptions& options,
                                                       std::shared_ptr<std::promise<unsigned>> done) {
  return start_channel<beast::tcp_stream>(loop, std::move(inbox), port, target, options, std::move(done));
}

}  // namespace qb::signal::test
