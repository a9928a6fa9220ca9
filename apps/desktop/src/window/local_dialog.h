// A file dialog of the hosting customer's own PC: the session is told, so that it holds remote
// input meanwhile and does not take the dialog for the customer's absence.
#pragma once

#include "base/runtime.h"
#include "call/session_queues.h"

namespace qb::window {

// The place kept in the session queue for "dialog-closed".
using DialogClosedPlace = QueueReservation<call::SessionEvent>;

// Keeps a place in the queue, then puts "local-dialog" on it through another. The kept place
// carries "dialog-closed" once the dialog is gone, which a queue filled meanwhile can then never
// refuse: refused, it would hold the operators' input until the session ends. Throws
// "잠시 뒤 다시 시도하세요." when the queue has no two places (nothing is kept then).
DialogClosedPlace send_local_dialog_command(call::SessionSender& commands);

}  // namespace qb::window
