// WebSocket sessions over TLS.
#include "websocket_session_impl.h"

namespace qb::signal {

template class WsSession<TlsStream>;

}  // namespace qb::signal
