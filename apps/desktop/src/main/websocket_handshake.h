// The server's answer to the signaling upgrade request, checked as RFC 6455 (4.1) asks: the
// platform's client does not check every part of it on every system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qb::main {

// The standard base64 text of `bytes` (with padding), as the upgrade's key and answer use it.
std::string base64_text(std::span<const std::uint8_t> bytes);

// The Sec-WebSocket-Accept value that answers the request's Sec-WebSocket-Key `key`.
std::string websocket_accept_for(std::string_view key);

// The headers of a 101 answer that matter; absent ones are nullopt.
struct UpgradeAnswer {
  std::optional<std::string> upgrade;     // must be "websocket", ASCII case ignored
  std::optional<std::string> connection;  // must hold the token "Upgrade", ASCII case ignored
  std::optional<std::string> accept;      // must be websocket_accept_for(key)
};

// True when `answer` completes the upgrade that sent `key`.
bool upgrade_answer_valid(const UpgradeAnswer& answer, std::string_view key);

}  // namespace qb::main
