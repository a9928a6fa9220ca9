// Small rules of the live-session loop, kept apart so they are testable without a connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::main {

// A close with 1001, 1011, 1012 or 1013 is a lost connection; any other code, or none, a
// normal end.
bool close_means_lost(std::optional<std::uint16_t> code);

// A signaling text message as a JSON value; throws the JSON reader's error when it is not JSON.
nlohmann::json parse_signaling_text(std::string_view text);

// The "type" of a message that is an object with a text "type"; empty otherwise.
std::string message_type(const nlohmann::json& message);

}  // namespace qb::main
