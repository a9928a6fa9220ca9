/*
 * Returns the system's counter that changes with the clipboard's contents.
 */
#include <windows.h>

#include "files/transfer_state.h"

namespace qb::files {

std::uint32_t clipboard_sequence_number() { return GetClipboardSequenceNumber(); }

}  // namespace qb::files
