/*
 * Looks up keys in a parsed message without throwing on a missing key or a value of another kind;
 * the lookups share one helper that yields null for both a missing key and a non-object.
 */
#include "base/json_message.h"

#include <nlohmann/json.hpp>

namespace qb {
namespace {

const nlohmann::json* member(const nlohmann::json& message, std::string_view key) {
  if (!message.is_object()) return nullptr;
  const auto it = message.find(key);
  // The pointer refers into `message`, so it holds only while that value lives unchanged.
  return it == message.end() ? nullptr : &*it;
}

}  // namespace

std::string message_text(const nlohmann::json& message, std::string_view key, std::string_view fallback) {
  const nlohmann::json* value = member(message, key);
  if (value == nullptr || !value->is_string()) return std::string(fallback);
  return value->get<std::string>();
}

bool message_flag(const nlohmann::json& message, std::string_view key) {
  const nlohmann::json* value = member(message, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::uint64_t> message_count(const nlohmann::json& message, std::string_view key) {
  const nlohmann::json* value = member(message, key);
  if (value == nullptr) return std::nullopt;
  // Tested before the signed branch because is_number_integer() is also true for unsigned values,
  // and one above INT64_MAX would turn negative there.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Integers built in code are signed even when they are not negative.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace qb
