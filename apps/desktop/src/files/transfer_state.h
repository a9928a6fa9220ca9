// The file-transfer state of this side towards one peer (single files and batches), the shared
// pacing cells the file sender reads, and the session's file-clipboard transfer context.
#pragma once

#include "files/batch_state.h"

namespace qb::files {

struct TransferState {
  BatchState batch;  // the batch sub-state (sender and receiver)
};

}  // namespace qb::files
