#include "console/desktop_service.h"

#include <array>
#include <vector>

#include "base/error.h"
#include "base/hex.h"
#include "base/random.h"
#include "console/pipe_message.h"
#include "console/pipe_names.h"
#include "console/time_limit.h"

namespace qb::console {
namespace {

constexpr std::uint32_t kNoSession = 0xFFFFFFFF;

Task<Reply> read_worker_reply(PipeStream& worker) {
  const SecretBytes body = co_await read_pipe_message(worker);
  const Reply reply = read_reply(std::span(body.data(), body.size()));
  check_worker_reply(reply);
  co_return reply;
}

// Streams `length` bytes from the worker to the client; returns how many came before the
// worker's stream ended.
Task<std::uint64_t> copy_pixels(PipeStream& from, PipeStream& to, std::uint64_t length) {
  std::vector<std::uint8_t> buffer(kPixelCopyBuffer);
  std::uint64_t copied = 0;
  while (copied < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - copied));
    const std::size_t n = co_await from.read_some(std::span(buffer.data(), want));
    if (n == 0) break;
    co_await write_pipe_bytes(to, std::span(buffer.data(), n));
    copied += n;
  }
  co_return copied;
}

// One relayed exchange: the Request to the worker, its checked Reply and pixel block back.
Task<> forward_console_request(DesktopServiceSystem& system, ServiceClient& client, ServiceWorker& worker,
                               const Request& request) {
  // A new console session needs a worker of its own: this one's session ends.
  const std::uint32_t active = system.active_console_session();
  if (active != worker.session()) {
    throw comparison_failed("unsafe { WTSGetActiveConsoleSessionId() } == worker.session", active, worker.session());
  }
  client.verify_peer();
  const bool secure_attention = requests_secure_attention(request);

  SecretBytes relayed = write_request(request);
  co_await write_pipe_message(worker.pipe(), std::move(relayed));
  const Reply reply = co_await within_timer(system.sleep_for(kWorkerReplyLimit), read_worker_reply(worker.pipe()));
  // Only for the picture the operator saw: a sequence aimed at an older screen is not sent.
  if (secure_attention && reply.generation == request.generation) worker.send_secure_attention();

  SecretBytes answer = write_reply(reply);
  co_await write_pipe_message(client, std::move(answer));
  const std::uint64_t length = reply.pixels * 4;
  const std::uint64_t copied =
      co_await within_timer(system.sleep_for(kPixelCopyLimit), copy_pixels(worker.pipe(), client, length));
  if (copied != length) throw comparison_failed("copied == length", copied, length);
}

}  // namespace

std::string new_worker_pipe_name() {
  std::array<std::uint8_t, 16> bytes = random_bytes_16();
  return std::string(kWorkerPipePrefix) + to_hex(bytes);
}

bool requests_secure_attention(const Request& request) {
  if (request.operation != Operation::input || !request.action.is_object()) return false;
  const auto type = request.action.find("type");
  return type != request.action.end() && type->is_string() && type->get_ref<const std::string&>() == "secure-attention";
}

Task<> serve_desktop_session(DesktopServiceSystem& system) {
  const std::unique_ptr<ServiceClient> client = co_await system.accept_client();
  client->verify_peer();
  const Request first = co_await within_timer(system.sleep_for(kFirstRequestLimit), read_console_request(*client));
  ensure(first.operation == Operation::capture, "matches!(first, Request::Capture)");

  const std::string pipe_name = new_worker_pipe_name();
  const std::uint32_t session = system.active_console_session();
  if (session == 0 || session == kNoSession) throw Error(std::string(kNoConsoleSession));
  // Released before the client on every way out, so the worker never outlives the session.
  const std::unique_ptr<ServiceWorker> worker = system.launch_worker(pipe_name, session);
  const std::uint32_t pid =
      co_await within_timer(system.sleep_for(kWorkerConnectLimit), worker->wait_for_connection());
  if (pid != worker->pid()) throw comparison_failed("pid == worker.pid", pid, worker->pid());

  co_await forward_console_request(system, *client, *worker, first);
  for (;;) {
    const Request next = co_await within_timer(system.sleep_for(kNextRequestLimit), read_console_request(*client));
    co_await forward_console_request(system, *client, *worker, next);
  }
}

Task<> run_desktop_service(StopReceiver stop, DesktopServiceSystem& system) {
  for (;;) {
    if (stop.get()) co_return;
    // The session's error is dropped: the client sees its pipe close, and a new session follows.
    auto served = co_await (catching(serve_desktop_session(system)) || stop.wait_for_change());
    if (served.index() == 1) co_return;
    auto paused = co_await (system.sleep_for(kSessionPause) || stop.wait_for_change());
    if (paused.index() == 1) co_return;
  }
}

}  // namespace qb::console
