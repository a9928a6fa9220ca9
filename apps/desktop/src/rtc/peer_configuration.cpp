/*
 * Turns the signaling server's JSON into owned server entries, adds the transport policy from the
 * environment and lays both out as the pointers and counts the bridge takes.
 * make_peer_configuration does the first two steps; BridgeConfiguration then points into that
 * result without copying its text.
 */
#include "rtc/peer_configuration.h"

#include <nlohmann/json.hpp>

#include "base/environment.h"
#include "base/error.h"
#include "base/json_record.h"

namespace qb::rtc {
namespace {

std::string text_member(const nlohmann::json& entry, const char* key) {
  if (!entry.is_object()) return {};
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Pointer and length into the caller's text, which must outlive the result; no terminating zero is
// promised.
rtcstack_str borrow(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

std::vector<IceServer> parse_ice_servers(const nlohmann::json& servers) {
  std::vector<IceServer> list;
  if (!servers.is_array()) return list;
  static const nlohmann::json kNull;
  for (const nlohmann::json& entry : servers) {
    // A missing member, or an entry that is no object, reads as null and fails like one.
    const nlohmann::json* urls = &kNull;
    if (entry.is_object()) {
      auto it = entry.find("urls");
      if (it != entry.end()) urls = &*it;
    }
    IceServer server;
    // Only the URLs are strict: one bad entry throws and the whole list is lost, including the
    // entries already parsed.
    server.urls = read_json_value(*urls, [](JsonReader& in) {
      return in.read_vector([](JsonReader& element) { return element.read_string(); });
    });
    server.username = text_member(entry, "username");
    std::string credential = text_member(entry, "credential");
    server.credential = SecretString(credential);
    // Without this the freed string would leave the credential in memory.
    wipe_string(credential);
    list.push_back(std::move(server));
  }
  return list;
}

// Values such as "true", "01" or an empty string do not switch it on.
bool relay_only_from_value(const std::optional<std::string>& value) { return value && *value == "1"; }

bool relay_only_requested() {
  try {
    return relay_only_from_value(environment_variable("QBM_RELAY_ONLY"));
  } catch (const Error&) {
    return false;  // not valid Unicode (or unreadable): the default policy
  }
}

PeerConfiguration make_peer_configuration(const nlohmann::json& servers) {
  PeerConfiguration configuration;
  configuration.ice_servers = parse_ice_servers(servers);
  configuration.relay_only = relay_only_requested();
  return configuration;
}

BridgeConfiguration::BridgeConfiguration(const PeerConfiguration& configuration) {
  urls_.reserve(configuration.ice_servers.size());
  servers_.reserve(configuration.ice_servers.size());
  for (const IceServer& server : configuration.ice_servers) {
    std::vector<rtcstack_str>& urls = urls_.emplace_back();
    for (const std::string& url : server.urls) urls.push_back(borrow(url));
    // The URL pointer is taken only once the inner vector is full, since push_back may move its
    // elements. Later growth of the outer vector moves the inner vectors but not their elements.
    servers_.push_back({urls.data(), urls.size(), borrow(server.username), borrow(server.credential.view())});
  }
  // Taken after the loop, when servers_ no longer grows. With no servers the count is 0 and the
  // pointer may be null.
  configuration_.ice_servers = servers_.data();
  configuration_.ice_server_count = servers_.size();
  configuration_.ice_transport_policy =
      configuration.relay_only ? RTCSTACK_ICE_POLICY_RELAY : RTCSTACK_ICE_POLICY_ALL;
}

}  // namespace qb::rtc
