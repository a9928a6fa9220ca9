#include "call/transport.h"

namespace qb::call {

// Outside Windows no viewer thread ever publishes its id, so there is nobody to wake.
void wake_viewer_thread(std::uint32_t) {}

}  // namespace qb::call
