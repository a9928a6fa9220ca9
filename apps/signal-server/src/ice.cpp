/*
 * Turns the ICE settings into the JSON answer for one peer, deriving a new TURN credential on each
 * call. Without settings the server list is empty, which is still a normal answer.
 */
#include "ice.h"

#include "crypto.h"
#include "texts.h"

namespace qb::signal {

TurnCredential turn_credential(const std::string& secret, const std::string& peer_id, std::int64_t expires_unix) {
  TurnCredential c;
  c.username = std::to_string(expires_unix) + ":" + peer_id;
  c.credential = hmac_sha1_base64(secret, c.username);
  return c;
}

IceIssuer::IceIssuer(std::optional<IceSettings> settings, WallClock now_ms)
    : settings_(std::move(settings)), now_ms_(std::move(now_ms)) {}

nlohmann::json IceIssuer::answer(const std::string& peer_id) const {
  using nlohmann::json;
  json servers = json::array();
  if (settings_) {
    // Refuses the whole request even when STUN servers are configured, so a peer does not get a
    // partial list.
    if (settings_->turn && !settings_->turn->secret) {
      return json{{"type", "error"}, {"code", "ice-unavailable"}, {"message", texts::turn_unavailable}};
    }
    if (!settings_->stun.empty()) {
      servers.push_back(json{{"urls", settings_->stun}, {"username", ""}, {"credential", ""}});
    }
    if (settings_->turn) {
      // Milliseconds become seconds before the lifetime is added: 1700000000500 ms with 600 s
      // gives 1700000600.
      std::int64_t expires = now_ms_() / 1000 + settings_->turn->ttl_s;
      TurnCredential c = turn_credential(*settings_->turn->secret, peer_id, expires);
      servers.push_back(json{{"urls", settings_->turn->urls}, {"username", c.username}, {"credential", c.credential}});
    }
  }
  return json{{"type", "ice"}, {"servers", servers}};
}

}  // namespace qb::signal
