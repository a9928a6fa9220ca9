// The small readers of the signaling vocabulary that need no session: the message type and the
// cleaning of display names that arrive from the server.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qb::call {

// Name cleaning: control characters dropped, at most 40 characters kept.
std::string sanitize_peer_name(std::string_view text);

// The "type" of a message when it is a text of 3 to 17 bytes; empty otherwise.
std::string signal_type(const nlohmann::json& message);

}  // namespace qb::call
