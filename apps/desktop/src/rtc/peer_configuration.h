// What a peer connection is configured with: the ICE servers the signaling server handed out
// and the ICE transport policy, and their translation into the bridge's configuration record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/secret.h"
#include "rtcstack_types.h"

namespace qb::rtc {

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  SecretString credential;  // a relay credential issued for this session
};

struct PeerConfiguration {
  std::vector<IceServer> ice_servers;
  bool relay_only = false;  // only relayed candidates are used
};

// The ICE server list from the `servers` value of an `ice` message. A value that is not an array
// gives an empty list. Each element's "urls" must be an array of strings (anything else, a
// missing member or an element that is not an object throws the JSON reader's type error, e.g.
// "invalid type: string \"turn:a\", expected a sequence"); "username" and "credential" are
// taken when they are strings and are empty otherwise; other members are ignored.
std::vector<IceServer> parse_ice_servers(const nlohmann::json& servers);

// The relay-only rule over the value of QBM_RELAY_ONLY (nullopt = unset): exactly "1".
bool relay_only_from_value(const std::optional<std::string>& value);
// Reads QBM_RELAY_ONLY from the environment; a value that is not valid Unicode counts as unset.
bool relay_only_requested();

// The configuration for one connection: the parsed server list and the environment's policy.
PeerConfiguration make_peer_configuration(const nlohmann::json& servers);

// The bridge's view of a PeerConfiguration: rtcstack_configuration and the arrays it points
// into. It borrows the PeerConfiguration, which must outlive it and stay unchanged.
class BridgeConfiguration {
 public:
  explicit BridgeConfiguration(const PeerConfiguration& configuration);
  BridgeConfiguration(const BridgeConfiguration&) = delete;
  BridgeConfiguration& operator=(const BridgeConfiguration&) = delete;

  const rtcstack_configuration* get() const { return &configuration_; }

 private:
  std::vector<std::vector<rtcstack_str>> urls_;
  std::vector<rtcstack_ice_server> servers_;
  rtcstack_configuration configuration_{};
};

}  // namespace qb::rtc
