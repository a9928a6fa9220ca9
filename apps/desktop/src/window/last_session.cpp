#include "window/last_session.h"

#include <algorithm>

#include "profile/device.h"

namespace qb::window {

std::optional<std::string> reconnect_caption(const profile::SessionTarget* last,
                                             const std::vector<profile::Contact>& contacts) {
  if (last == nullptr || !profile::matches_fixed_pc_id(last->address)) return std::nullopt;
  const auto contact = std::find_if(contacts.begin(), contacts.end(), [last](const profile::Contact& c) {
    return c.server == last->server && c.address == last->address;
  });
  if (contact == contacts.end()) return std::nullopt;
  return profile::short_pc_id_suffix(*contact, contacts, 19) + " 다시 연결";
}

bool can_reconnect(const profile::SessionTarget* last, std::string_view server_origin) {
  return last != nullptr && last->server == server_origin && profile::matches_fixed_pc_id(last->address);
}

}  // namespace qb::window
