// ICE server lists for peers, with TURN credentials in the shared-secret (REST) scheme:
// username "<unix expiry>:<peer id>", credential base64(HMAC-SHA1(secret, username)).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts.h"
#include "config.h"

namespace qb::signal {

struct TurnCredential {
  std::string username;
  std::string credential;
};

TurnCredential turn_credential(const std::string& secret, const std::string& peer_id, std::int64_t expires_unix);

class IceIssuer {
 public:
  IceIssuer(std::optional<IceSettings> settings, WallClock now_ms);

  // The answer to an "ice" request from `peer_id`: {"servers":[...],"type":"ice"}, or the
  // "ice-unavailable" error when TURN is configured without its secret.
  nlohmann::json answer(const std::string& peer_id) const;

 private:
  std::optional<IceSettings> settings_;
  WallClock now_ms_;
};

}  // namespace qb::signal
