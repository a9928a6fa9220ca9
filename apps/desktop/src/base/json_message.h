// Lenient lookups in a received message (a parsed JSON object): a key counts only when its value
// has the expected kind, otherwise it counts as absent. Records with required fields are read with
// the record reader (base/json_record.h) instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qb {

// The text of `key` when it is a JSON string; `fallback` otherwise (also when `message` is not an
// object).
std::string message_text(const nlohmann::json& message, std::string_view key, std::string_view fallback = {});

// True only when `key` holds the literal true.
bool message_flag(const nlohmann::json& message, std::string_view key);

// The value of `key` when it is a non-negative JSON integer; a negative number, a fraction or any
// other value gives nothing.
std::optional<std::uint64_t> message_count(const nlohmann::json& message, std::string_view key);

}  // namespace qb
