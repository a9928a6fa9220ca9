#include "call/session_internal.h"

namespace qb::call {

void extend_transfer_pacers(Session&, Participant&, Clock::duration) {}

void hold_transfer_pacers(Session&, const std::string&, bool, bool) {}

}  // namespace qb::call
