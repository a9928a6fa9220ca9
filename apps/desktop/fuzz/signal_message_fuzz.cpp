// libFuzzer target for the readers of signaling messages, fed one text message as the
// connection's reading half hands it to the live-session loop. Built and run by
// scripts/fuzz_signal_message.sh (clang). Checks, for any input:
// - the loop's JSON read either gives a value or fails with the project's Error, never another
//   exception or a crash;
// - the loop's type and the session's type agree, and the session's is empty or 3 to 17 bytes;
// - every lenient lookup the handlers use (texts, flags, millisecond counts) takes a value only
//   when it has the expected JSON kind, and a count only when it is a non-negative integer;
// - a display name, cleaned, keeps the first 40 characters that are not control characters and
//   is a prefix-by-characters of the name with those dropped; raw bytes never read out of bounds;
// - codes and PC IDs are taken only in their exact forms;
// - the liveness bookkeeping of "joined" and "heartbeat" keeps its own rules whatever arrives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_message.h"
#include "call/access_state.h"
#include "call/signal_vocabulary.h"
#include "main/liveness.h"
#include "main/loop_rules.h"

namespace {

using namespace qb;

void check(bool ok) {
  if (!ok) std::abort();
}

// Every text, flag and count key of the vocabulary, on every message type.
constexpr std::string_view kTextKeys[] = {"type", "id",      "from",  "to",    "code",  "name",
                                          "role", "device",  "nonce", "salt",  "proof", "message", "sdp"};
constexpr std::string_view kFlagKeys[] = {"heartbeat", "stable", "password", "console", "relayRetry",
                                          "providerUnavailable"};
constexpr std::string_view kCountKeys[] = {"approvalMs", "inviteMs", "n"};

const nlohmann::json* member(const nlohmann::json& m, std::string_view key) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(key);
  return it == m.end() ? nullptr : &*it;
}

// A fallback no message can hold by accident is told apart from an empty text.
constexpr std::string_view kFallback = "\x01" "fallback";

void check_lookups(const nlohmann::json& m) {
  for (auto key : kTextKeys) {
    const nlohmann::json* v = member(m, key);
    const std::string text = message_text(m, key, kFallback);
    if (v != nullptr && v->is_string()) {
      check(text == v->get_ref<const std::string&>());
    } else {
      check(text == kFallback);
    }
  }
  for (auto key : kFlagKeys) {
    const nlohmann::json* v = member(m, key);
    check(message_flag(m, key) == (v != nullptr && *v == nlohmann::json(true)));
  }
  for (auto key : kCountKeys) {
    const nlohmann::json* v = member(m, key);
    const std::optional<std::uint64_t> count = message_count(m, key);
    const bool integer = v != nullptr && v->is_number_integer();
    if (!integer) {
      check(!count);
    } else if (v->is_number_unsigned()) {
      check(count == v->get<std::uint64_t>());
    } else {
      const std::int64_t n = v->get<std::int64_t>();
      check(n < 0 ? !count : count == static_cast<std::uint64_t>(n));
    }
  }
}

// The characters of valid UTF-8 text, each as its byte slice and code point.
struct Character {
  std::string_view bytes;
  char32_t code;
};
std::vector<Character> characters(std::string_view text) {
  std::vector<Character> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back({text.substr(i, n), c});
    i += n;
  }
  return out;
}

void check_name(std::string_view name) {
  std::string expected;
  std::size_t kept = 0;
  for (const Character& c : characters(name)) {
    if (kept == 40) break;
    if (c.code <= 0x1F || (c.code >= 0x7F && c.code <= 0x9F)) continue;
    expected.append(c.bytes);
    ++kept;
  }
  check(call::sanitize_peer_name(name) == expected);
}

void check_identifiers(const nlohmann::json& m) {
  for (auto key : {"code", "device", "id"}) {
    const std::string text = message_text(m, key);
    const bool digits8 = text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos;
    check(call::as_access_code(text).has_value() == digits8);
    const bool pc_id = text.size() == 26 && text.starts_with("D-") &&
                       text.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
    check(call::is_fixed_pc_id(text).has_value() == pc_id);
  }
}

// What the loop does with the message before the session sees it, and a tick after.
void check_liveness(const nlohmann::json& m, const std::string& type, std::size_t size) {
  main::Liveness live;
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  // A state with an outstanding heartbeat 7, so an acknowledgement can match or not.
  live.joined = size % 2 == 0;
  live.acknowledged = t0;
  live.pending = t0;
  live.counter = 7;
  const auto now = t0 + std::chrono::seconds(size % 50);
  if (type == "heartbeat") {
    const std::optional<std::uint64_t> n = message_count(m, "n");
    main::liveness_acknowledged(live, n, now);
    if (n == 7u) {
      check(live.acknowledged == now && !live.pending);
    } else {
      check(live.acknowledged == t0 && live.pending == t0);
    }
  } else if (type == "joined") {
    const bool heartbeat = message_flag(m, "heartbeat");
    main::liveness_joined(live, heartbeat, size % 3 == 0, now);
    check(live.joined);
    check(live.acknowledged.has_value() == (heartbeat && size % 3 != 0));
  }
  const main::LivenessTick tick = main::liveness_tick(live, now + std::chrono::seconds(45));
  // Whatever the message, 45 s of silence after a counted acknowledgement loses the connection.
  if (live.acknowledged && *live.acknowledged <= now) check(tick.lost);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Raw bytes (a name never arrives unchecked, but the cleaning must not trust its input).
  const std::string raw_name = call::sanitize_peer_name(text);
  check(raw_name.size() <= std::min<std::size_t>(size, 40 * 4));

  std::optional<nlohmann::json> message;
  try {
    message = main::parse_signaling_text(text);
  } catch (const Error& e) {
    check(!e.message().empty());
    return 0;
  }
  const std::string type = main::message_type(*message);
  const std::string session_type = call::signal_type(*message);
  check(session_type.empty() || session_type == type);
  check(session_type.empty() || (session_type.size() >= 3 && session_type.size() <= 17));
  if (type.size() >= 3 && type.size() <= 17) check(session_type == type);

  check_lookups(*message);
  check_identifiers(*message);
  check_name(message_text(*message, "name"));
  if (const nlohmann::json* description = member(*message, "description")) {
    check_lookups(*description);
  }
  check_liveness(*message, type, size);
  return 0;
}
