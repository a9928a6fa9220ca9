#include "files/transfer_state.h"

namespace qb::files {

// The native build has no system clipboard to watch.
std::uint32_t clipboard_sequence_number() { return 0; }

}  // namespace qb::files
