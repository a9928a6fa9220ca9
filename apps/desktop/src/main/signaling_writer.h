// The signaling writer: the one task that owns the writing half of the signaling WebSocket and
// sends the outgoing queue's messages, in order, each as one text message.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/runtime.h"
#include "call/session_queues.h"

namespace qb::main {

// The writing half of the signaling connection as the writer uses it. Its calls block.
class SignalingWriteHalf {
 public:
  virtual ~SignalingWriteHalf() = default;
  // Queues one text message and flushes it to the connection; throws when the connection is
  // broken or closed.
  virtual void send_text(const std::string& text) = 0;
  // Gives up a send that is stuck (called from another thread); later calls fail.
  virtual void abort() = 0;
  // Sends the close message as far as the connection still allows; never throws.
  virtual void close() = 0;
};

inline constexpr std::chrono::seconds kSignalingSendDeadline{10};

// Sends every queued value as compact JSON until the queue is closed and drained, a send fails,
// or a send takes longer than `deadline`; then closes the writing half. Reports nothing: a dead
// writer shows itself on the reading side and in producers' failed adds.
Task<> pump_signaling_writes(std::shared_ptr<SignalingWriteHalf> half, SignalingReceiver queue,
                             Clock::duration deadline = kSignalingSendDeadline);

}  // namespace qb::main
