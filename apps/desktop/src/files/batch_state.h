// The batch sub-state of a TransferState: the sender's outgoing batch, the receiver's incoming
// batch, the failed items of the last batch, its outcome and the per-item jobs.
#pragma once

namespace qb::files {

struct BatchState {};

}  // namespace qb::files
