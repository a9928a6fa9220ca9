/*
 * Holds stateless helpers that judge close codes and read signaling messages; only
 * parse_signaling_text throws on bad input.
 */
#include "main/loop_rules.h"

#include "base/json_record.h"

namespace qb::main {

bool close_means_lost(std::optional<std::uint16_t> code) {
  return code && (*code == 1001 || *code == 1011 || *code == 1012 || *code == 1013);
}

nlohmann::json parse_signaling_text(std::string_view text) {
  return read_json_text(text, [](JsonReader& in) { return in.read_value(); });
}

std::string message_type(const nlohmann::json& message) {
  if (!message.is_object()) return {};
  const auto it = message.find("type");
  // A missing type and {"type":5} both give the same empty text as {"type":""}.
  if (it == message.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace qb::main
