/*
 * Creates each bounded queue as a sender and receiver pair sharing one fixed capacity, so callers
 * never choose a size themselves.
 */
#include "call/session_queues.h"

namespace qb::call {

std::pair<SessionSender, SessionReceiver> new_session_queue() {
  return make_queue<SessionEvent>(kSessionQueueCapacity);
}

std::pair<SignalingSender, SignalingReceiver> new_signaling_queue() {
  return make_queue<nlohmann::json>(kSignalingQueueCapacity);
}

std::pair<FrameSender, FrameReceiver> new_frame_queue() {
  return make_queue<rtc::ReceivedFrame>(kFrameQueueCapacity);
}

}  // namespace qb::call
