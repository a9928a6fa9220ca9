// What the operator home offers for the session that ended last: reconnecting to its PC.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/contacts.h"

namespace qb::window {

// The caption of the reconnect button 271 ("{} 다시 연결" with the contact's row label), or none
// when it stays hidden: the last target is not a fixed PC ID or no contact of its server has
// that address.
std::optional<std::string> reconnect_caption(const profile::SessionTarget* last,
                                             const std::vector<profile::Contact>& contacts);

// True when 271 reconnects to `last`: a fixed PC ID reached through the window's server, whose
// origin text is `server_origin`.
bool can_reconnect(const profile::SessionTarget* last, std::string_view server_origin);

}  // namespace qb::window
