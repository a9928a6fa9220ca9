/*
 * Applies one clock reading to the pacers of a peer's own transfer and of the session-wide
 * clipboard transfer, so both are extended or held from the same moment.
 */
#include "call/session_internal.h"

namespace qb::call {

void extend_transfer_pacers(Session& s, Participant& peer, Clock::duration by) {
  const auto now = s.now();
  files::extend_pacer(peer.transfer, by, now);
  files::extend_pacer(s.file_clipboard.transfer, by, now);
}

void hold_transfer_pacers(Session& s, const std::string& id, bool hold, bool controller) {
  const auto now = s.now();
  Participant* peer = find_participant(s, id);
  if (peer != nullptr && peer->transfer.pacer) files::pacer_hold(*peer->transfer.pacer, hold, now);
  // Does not depend on the peer still being found.
  if (controller && s.file_clipboard.transfer.pacer) files::pacer_hold(*s.file_clipboard.transfer.pacer, hold, now);
}

}  // namespace qb::call
