// The three bounded queues of a connection: session events, outgoing signaling messages and the
// received video frames.
#pragma once

#include <cstddef>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "call/session_event.h"
#include "rtc/video_frames.h"

namespace qb::call {

using SessionSender = QueueSender<SessionEvent>;
using SessionReceiver = QueueReceiver<SessionEvent>;
using SignalingSender = QueueSender<nlohmann::json>;
using SignalingReceiver = QueueReceiver<nlohmann::json>;
using FrameSender = QueueSender<rtc::ReceivedFrame>;
using FrameReceiver = QueueReceiver<rtc::ReceivedFrame>;

inline constexpr std::size_t kSessionQueueCapacity = 128;
inline constexpr std::size_t kSignalingQueueCapacity = 64;
inline constexpr std::size_t kFrameQueueCapacity = 16;

std::pair<SessionSender, SessionReceiver> new_session_queue();
std::pair<SignalingSender, SignalingReceiver> new_signaling_queue();
std::pair<FrameSender, FrameReceiver> new_frame_queue();

}  // namespace qb::call

// The connection code in main names the queues as its own, and the session's signatures still
// spell them main::.
namespace qb::main {
using call::FrameReceiver;
using call::FrameSender;
using call::kFrameQueueCapacity;
using call::kSessionQueueCapacity;
using call::kSignalingQueueCapacity;
using call::new_frame_queue;
using call::new_session_queue;
using call::new_signaling_queue;
using call::SessionReceiver;
using call::SessionSender;
using call::SignalingReceiver;
using call::SignalingSender;
}  // namespace qb::main
