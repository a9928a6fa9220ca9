// The live-session loop: drives one open signaling connection until it ends, handing every
// signaling message, queue event and timer to the session.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "call/session_queues.h"
#include "main/liveness.h"

namespace qb::call {
struct Session;
struct SessionSnapshot;
}  // namespace qb::call

namespace qb::main {

// One item of the signaling connection's reading half.
struct SignalingItem {
  enum class Kind { Text, Other, Close, Ended } kind = Kind::Ended;
  std::string text;
  std::optional<std::uint16_t> close_code;
};
using SignalingItems = QueueReceiver<SignalingItem>;

// The window's side of a connection: the state cell the window reads on its timer.
struct WindowContext {
  std::shared_ptr<WatchSender<call::SessionSnapshot>> state;
  void* window = nullptr;  // the main window's handle
};

// Everything the loop is lent by the connect flow.
struct SessionLoopInputs {
  call::Session* session = nullptr;
  bool password_access = false;
  bool host = false;
  std::optional<SignalingSender> session_check;  // the installed host's boot path only
  StopReceiver* stop = nullptr;
  TaskHandle writer;
  Clock::time_point limit;  // 4 hours after set-up
  SignalingItems* reading = nullptr;
  SessionReceiver* session_queue = nullptr;
  WatchReceiver<std::uint64_t>* file_preparation = nullptr;  // raised by file-preparation jobs
  SignalingSender heartbeat;
  const WindowContext* window = nullptr;
  Clock::time_point console_alive;
};

inline constexpr std::chrono::seconds kSessionTimeLimit{14400};

// Runs until the connection ends: returns normally for a normal end, throws the failure
// (NetworkLost bare) otherwise.
Task<> run_session_loop(SessionLoopInputs in);

}  // namespace qb::main
