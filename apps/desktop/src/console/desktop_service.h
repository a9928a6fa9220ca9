// The desktop service's loop and sessions: one client of the public pipe at a time, one worker
// in the console session for it, and every Request relayed from the one to the other. What the
// system provides (the pipes, the worker process, the clock) comes through DesktopServiceSystem,
// so the loop runs the same over the Windows pipes and over the fakes of the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "console/console_protocol.h"
#include "console/pipe_stream.h"

namespace qb::console {

inline constexpr std::chrono::seconds kFirstRequestLimit{5};
inline constexpr std::chrono::seconds kWorkerConnectLimit{8};
inline constexpr std::chrono::seconds kWorkerReplyLimit{3};
inline constexpr std::chrono::seconds kPixelCopyLimit{3};
inline constexpr std::chrono::seconds kNextRequestLimit{5};
inline constexpr std::chrono::milliseconds kSessionPause{250};
inline constexpr std::size_t kPixelCopyBuffer = 8192;

inline constexpr std::string_view kNoConsoleSession = "Windows 콘솔 세션을 준비하는 중입니다.";

// The client end of the public pipe as the service holds it.
class ServiceClient : public PipeStream {
 public:
  // Proves that the client is the running host service's process; throws otherwise.
  virtual void verify_peer() = 0;
};

// One started worker; releasing it stops the worker (its pipe first, then the process).
class ServiceWorker {
 public:
  virtual ~ServiceWorker() = default;
  // The console session it was started in, and its process id.
  virtual std::uint32_t session() const = 0;
  virtual std::uint32_t pid() const = 0;
  // Waits for a client of the worker pipe and returns the client's process id.
  virtual Task<std::uint32_t> wait_for_connection() = 0;
  // The worker pipe; usable once a client connected.
  virtual PipeStream& pipe() = 0;
  // Sends Ctrl+Alt+Delete with the worker's token.
  virtual void send_secure_attention() = 0;
};

class DesktopServiceSystem {
 public:
  virtual ~DesktopServiceSystem() = default;
  // Creates the public pipe and waits, without a limit, for a client.
  virtual Task<std::unique_ptr<ServiceClient>> accept_client() = 0;
  // The active console session (0xFFFFFFFF when none is attached).
  virtual std::uint32_t active_console_session() = 0;
  // Creates the worker pipe `pipe_name` and starts a worker for it in the console session
  // `session` (neither 0 nor 0xFFFFFFFF).
  virtual std::unique_ptr<ServiceWorker> launch_worker(const std::string& pipe_name, std::uint32_t session) = 0;
  // Completes after `duration`.
  virtual Task<> sleep_for(Clock::duration duration) = 0;
};

// The service loop: sessions one after the other with a pause between them, until the stop
// signal is set or changes; a session still running then is abandoned.
Task<> run_desktop_service(StopReceiver stop, DesktopServiceSystem& system);

// Serves one client from its connection to its end; ends only with an error (thrown).
Task<> serve_desktop_session(DesktopServiceSystem& system);

// A new worker pipe name: the prefix and 32 lower-case hexadecimal digits of fresh random bytes.
std::string new_worker_pipe_name();

// True when the Request asks for the secure attention sequence: an Input whose action is an
// object with "type" exactly "secure-attention".
bool requests_secure_attention(const Request& request);

}  // namespace qb::console
