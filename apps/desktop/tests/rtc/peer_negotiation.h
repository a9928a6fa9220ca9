// Negotiation between two PeerConnections in one process, as the session does it: complete
// descriptions (every candidate in the SDP) and no trickle. Shared by the peer-connection tests
// and the channel benchmark.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/runtime.h"
#include "rtc/peer_connection.h"

namespace qb::rtc::testing {

inline constexpr std::chrono::seconds kGatheringLimit{20};

// Installs `description` as the local one, waits for gathering and returns the complete local
// description.
inline Task<std::string> complete_local(PeerConnectionPtr pc, std::string description) {
  pc->set_local_description(description);
  if (!co_await pc->gathering_complete(kGatheringLimit)) throw std::runtime_error("gathering did not complete");
  std::optional<std::string> local = pc->local_description();
  if (!local) throw std::runtime_error("no local description");
  co_return *local;
}

struct Descriptions {
  std::string offer, answer;
};

// Offer from `host` (with an ICE restart when asked), answer from `op`; `out` may be null.
inline Task<> negotiate(PeerConnectionPtr host, PeerConnectionPtr op, bool ice_restart, Descriptions* out) {
  // Named values, never temporaries inside the co_await expressions (GCC 12).
  std::string created = host->create_offer(ice_restart);
  std::string offer = co_await complete_local(host, std::move(created));
  op->set_remote_description(offer);
  created = op->create_answer();
  std::string answer = co_await complete_local(op, std::move(created));
  host->set_remote_description(answer);
  if (out) *out = {std::move(offer), std::move(answer)};
}

}  // namespace qb::rtc::testing
