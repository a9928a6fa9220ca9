/*
 * Builds outgoing messages as nlohmann::json objects, whose default map storage sorts the keys, so
 * the order in which fields are added here does not matter. Signaling builders return the object
 * itself, while control-channel builders return its dumped text. Nothing is sent from here and no
 * state is kept between calls.
 */
#include "call/messages.h"

#include "call/session.h"

namespace qb::call::msg {

nlohmann::json approve(const std::string& to) { return {{"to", to}, {"type", "approve"}}; }

nlohmann::json reject(const std::string& to, std::optional<std::string> reason) {
  nlohmann::json m{{"to", to}, {"type", "reject"}};
  // Without a reason the key is left out, not written as null.
  if (reason) m["reason"] = *reason;
  return m;
}

nlohmann::json grant(const std::optional<std::string>& to) {
  nlohmann::json m{{"type", "grant"}};
  // Unlike the reason of a reject, "to" is always present: null is itself the message that control
  // was taken back.
  m["to"] = to ? nlohmann::json(*to) : nlohmann::json(nullptr);
  return m;
}

nlohmann::json auth_failed(const std::string& to) { return {{"to", to}, {"type", "auth-failed"}}; }

nlohmann::json challenge(const std::string& to, const std::string& nonce, const std::string& salt) {
  return {{"nonce", nonce}, {"salt", salt}, {"to", to}, {"type", "challenge"}};
}

nlohmann::json proof(const std::string& proof) { return {{"proof", proof}, {"type", "proof"}}; }

nlohmann::json ice_request() { return {{"type", "ice"}}; }

nlohmann::json renew_invite() { return {{"type", "renew-invite"}}; }

nlohmann::json signal(const std::string& to, nlohmann::json description, bool relay_retry) {
  nlohmann::json m{{"to", to}, {"type", "signal"}};
  m["description"] = std::move(description);
  // The key appears only when true; an ordinary signal does not carry it.
  if (relay_retry) m["relayRetry"] = true;
  return m;
}

std::string granted(std::uint64_t epoch) { return nlohmann::json{{"epoch", epoch}, {"type", "granted"}}.dump(); }

std::string support_pass(std::uint64_t epoch, const std::string& to) {
  return nlohmann::json{{"epoch", epoch}, {"to", to}, {"type", "support-pass"}}.dump();
}

std::string select_monitor(const std::string& id) {
  return nlohmann::json{{"id", id}, {"type", "select-monitor"}}.dump();
}

std::string clipboard_setting(bool enabled, bool one_step) {
  return nlohmann::json{{"enabled", enabled}, {"oneStep", one_step}, {"type", "clipboard-setting"}}.dump();
}

std::string pong(std::optional<std::uint64_t> n, bool quiet) {
  // A ping numbered 0 is answered with 0; only a missing number becomes null.
  return nlohmann::json{{"n", n ? nlohmann::json(*n) : nlohmann::json()}, {"quiet", quiet}, {"type", "pong"}}.dump();
}

std::string support_state(const SupportState& state, const std::string& to) {
  // Activity is judged per recipient: with a in control and b also in the pairs, a gets active
  // true and b listed in others, while b gets active false and an empty list. Pausing makes both
  // inactive.
  const bool active = state.controller == to && !state.paused;
  nlohmann::json others = nlohmann::json::array();
  if (active) {
    for (const auto& [id, name] : state.pairs) {
      if (id != to) others.push_back(nlohmann::json::array({id, name}));
    }
  }
  return nlohmann::json{{"active", active}, {"epoch", state.epoch}, {"others", std::move(others)},
                        {"paused", state.paused}, {"type", "support-state"}}
      .dump();
}

std::string pointed(std::int32_t x, std::int32_t y) {
  return nlohmann::json{{"type", "pointed"}, {"x", x}, {"y", y}}.dump();
}

}  // namespace qb::call::msg
