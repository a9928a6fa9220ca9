// The three bounded queues of a connection and the console modes' command reader.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "call/session_event.h"
#include "rtc/video_frames.h"

namespace qb::main {

using SessionSender = QueueSender<call::SessionEvent>;
using SessionReceiver = QueueReceiver<call::SessionEvent>;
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

// Reads up to `capacity` bytes into `buffer`: the count read, 0 at end of input, -1 on error.
using ReadBytes = std::function<long(char* buffer, std::size_t capacity)>;

// The console reader's body over any byte source: every line (line feed, or carriage return and
// line feed, removed) becomes a Command, sent waiting while the queue is full. End of input, a
// read error or a line that is not UTF-8 ends it with a last "exit"; a closed queue ends it at
// once, without "exit".
void read_console_lines(const ReadBytes& read, SessionSender session);

// The console reader thread's body: read_console_lines over the process's standard input, holding
// the standard-input lock throughout.
void read_console_commands(SessionSender session);

// Starts read_console_commands on a new thread that is never joined.
void spawn_console_reader(SessionSender session);

}  // namespace qb::main
