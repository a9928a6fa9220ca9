// WebSocket sessions over plain TCP (loopback only).
#include "websocket_session_impl.h"

namespace qb::signal {

template class WsSession<PlainStream>;

}  // namespace qb::signal
