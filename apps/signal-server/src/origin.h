// The server's public origin (what clients connect to) and the login origin derived from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::signal {

struct PublicOrigin {
  std::string scheme;                 // "ws" or "wss"
  std::string host;                   // lower case; an IPv6 literal keeps its brackets
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default

  // "wss://signal.example.kr", "ws://127.0.0.1:8443": no path, no default port.
  std::string text() const;
};

// Parses "ws://host[:port]" or "wss://host[:port]" with an optional path of slashes only;
// throws std::invalid_argument (with a readable message) for anything else.
PublicOrigin parse_public_origin(std::string_view text);

// The origin clients log in at: wss becomes https, ws becomes http, the port is kept unless it
// is the new scheme's default.
std::string login_origin(const PublicOrigin& origin);

}  // namespace qb::signal
