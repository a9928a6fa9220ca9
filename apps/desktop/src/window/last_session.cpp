/*
 * Decides whether the last session's target can be reconnected to; no target means no.
 */
#include "window/last_session.h"

#include "profile/device.h"

namespace qb::window {

bool can_reconnect(const profile::SessionTarget* last, std::string_view server_origin) {
  return last != nullptr && last->server == server_origin && profile::matches_fixed_pc_id(last->address);
}

}  // namespace qb::window
