// The installed host's registration-only connection on Windows: a WebSocket client of its own
// over Winsock, since WinHTTP's cannot send the Pings that keep the registration alive. wss://
// runs it over Schannel (main/tls_client_win.h), with the server's certificate checked as
// WinHTTP would; ws:// (loopback only, by the address rule) over the bare socket.
#pragma once

#include "base/runtime.h"
#include "boot/enrollment.h"

namespace qb::main {

// One registration-only connection of `enrollment` (boot::serve_registration over this
// client); ends normally once `registration_stop` changes.
Task<> run_registration_only(const boot::Enrollment& enrollment, StopReceiver registration_stop);

}  // namespace qb::main
