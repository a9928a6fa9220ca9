// What the operator home offers for the session that ended last: reconnecting to its PC.
#pragma once

#include <string_view>

#include "profile/contacts.h"

namespace qb::window {

// True when 271 reconnects to `last`: a fixed PC ID reached through the window's server, whose
// origin text is `server_origin`.
bool can_reconnect(const profile::SessionTarget* last, std::string_view server_origin);

}  // namespace qb::window
