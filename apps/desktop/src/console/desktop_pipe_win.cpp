/*
 * Builds both ends of a named pipe on overlapped handles and turns asio's completions into byte
 * counts or thrown errors. A server end comes from create_pipe_server and carries bytes only after
 * wait_for_pipe_client has completed, while open_pipe_client returns an end that is already
 * connected. verify_pipe_peer then compares the process id at the other end with the one the
 * service manager reports for a service. Reads and writes share throw_io_error, but a closed pipe
 * is a normal end for a read and an error for a write.
 */
#include "console/desktop_pipe_win.h"

#include <sddl.h>

#include <string>

#include "base/error.h"
#include "base/scoped_handle_win.h"
#include "base/system_error_win.h"
#include "base/wide_string.h"

namespace qb::console {
namespace {

// In bytes, given to the system for the outgoing and the incoming direction alike.
constexpr DWORD kPipeBufferSize = 65536;

// The end of the stream as the other side's close shows it on a pipe.
bool is_end_of_stream(const asio::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::broken_pipe ||
         (ec.category() == asio::system_category() &&
          (ec.value() == ERROR_BROKEN_PIPE || ec.value() == ERROR_PIPE_NOT_CONNECTED || ec.value() == ERROR_HANDLE_EOF));
}

// Turns a failed completion into an exception. On Windows the abort code also belongs to the
// system category, so it has to be tested before the branch that makes ordinary system errors.
[[noreturn]] void throw_io_error(const asio::error_code& ec) {
  // An abandoned wait stays the task's abort, not a failure of the pipe.
  if (ec == asio::error::operation_aborted) throw asio::system_error(asio::error::operation_aborted);
  if (ec.category() == asio::system_category()) throw system_error(static_cast<DWORD>(ec.value()));
  throw Error(ec.message());
}

// The current state and process id of the service `name`.
SERVICE_STATUS_PROCESS query_service(std::string_view name) {
  // Declared outside the block so that it outlives the manager handle: an open service handle
  // stays valid after the manager's is closed.
  ServiceHandle service;
  {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) throw last_system_error();
    const std::wstring wide = widen(name);
    service.reset(OpenServiceW(manager.get(), wide.c_str(), SERVICE_QUERY_STATUS));
    if (!service) throw last_system_error();
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  win32_result(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                    sizeof(status), &needed));
  return status;
}

}  // namespace

// Takes the handle over even when it throws: if asio cannot attach it, it is closed here, so a
// caller must not close it again. The handle must have been opened for overlapped use.
DesktopPipe::DesktopPipe(const Executor& executor, HANDLE handle) : handle_(executor) {
  asio::error_code ec;
  handle_.assign(handle, ec);
  if (ec) {
    CloseHandle(handle);
    throw_io_error(ec);
  }
}

// Returns as soon as some bytes are there, possibly fewer than the buffer holds. A result of 0 for
// a non-empty buffer means that the other end has closed.
Task<std::size_t> DesktopPipe::read_some(std::span<std::uint8_t> buffer) {
  asio::error_code ec;
  const std::size_t n = co_await handle_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                         asio::redirect_error(asio::use_awaitable, ec));
  if (ec && !is_end_of_stream(ec)) throw_io_error(ec);
  co_return ec ? 0 : n;
}

// May take only part of `bytes`; the caller has to send the rest, starting at the returned count.
Task<std::size_t> DesktopPipe::write_some(std::span<const std::uint8_t> bytes) {
  asio::error_code ec;
  const std::size_t n = co_await handle_.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                          asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw_io_error(ec);
  co_return n;
}

std::unique_ptr<DesktopPipe> create_pipe_server(const Executor& executor, std::string_view name, bool public_pipe) {
  LocalMemory<void> descriptor;
  const std::wstring_view sddl = public_pipe ? kPublicPipeSddl : kWorkerPipeSddl;
  // The wstring copy supplies the terminating null that a wstring_view does not promise; it lives
  // until the call has returned.
  win32_result(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      std::wstring(sddl).c_str(), SDDL_REVISION_1, descriptor.receive(), nullptr));
  // Holds only a raw pointer to the descriptor, which must therefore stay allocated until the pipe
  // is created. FALSE keeps child processes from inheriting the handle.
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
  const std::wstring wide = widen(name);
  // One instance at the most, and the first: a second server of the name fails here instead of
  // sharing the name with the first one.
  const HANDLE handle = CreateNamedPipeW(
      wide.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBufferSize,
      kPipeBufferSize, 0, &attributes);
  if (handle == INVALID_HANDLE_VALUE) throw last_system_error();
  descriptor.reset();
  return std::make_unique<DesktopPipe>(executor, handle);
}

// Starts ConnectNamedPipe as an overlapped operation and suspends the task until it completes.
// Each of the outcomes below has to complete the handler exactly once, either through the
// io_context after release() or directly through complete().
Task<> wait_for_pipe_client(DesktopPipe& pipe) {
  const HANDLE handle = pipe.native_handle();
  // The overlapped operation lives on the io_context itself and hands its result to the waiting
  // task's executor: an overlapped operation completed at once on a strand corrupted the heap.
  auto& context = static_cast<asio::io_context&>(asio::query(co_await asio::this_coro::executor, asio::execution::context));
  auto io_executor = context.get_executor();
  asio::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(asio::error_code)>(
      [handle, io_executor](auto handler) {
        // Fetched before the handler is moved into the operation, since it is needed again
        // afterwards.
        auto slot = asio::get_associated_cancellation_slot(handler);
        asio::windows::overlapped_ptr operation(io_executor, [handler = std::move(handler)](asio::error_code ec,
                                                                                             std::size_t) mutable {
          auto resume = asio::get_associated_executor(handler);
          asio::dispatch(resume, [handler = std::move(handler), ec]() mutable {
            // The stored callback points at the OVERLAPPED of an operation that is now over, so it
            // is removed before the task goes on.
            asio::get_associated_cancellation_slot(handler).clear();
            std::move(handler)(ec);
          });
        });
        OVERLAPPED* overlapped = operation.get();
        if (ConnectNamedPipe(handle, overlapped)) {
          // Success still queues a completion to the io_context, so the operation is handed over
          // and not completed here.
          operation.release();
          return;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
          // An aborted wait cancels the connection it waits for.
          if (slot.is_connected()) {
            slot.assign([handle, overlapped](asio::cancellation_type) { CancelIoEx(handle, overlapped); });
          }
          // The system still uses the OVERLAPPED; without the release, overlapped_ptr would free
          // it on leaving this scope.
          operation.release();
        } else if (error == ERROR_PIPE_CONNECTED) {
          // The client came before the wait.
          operation.complete(asio::error_code(), 0);
        } else {
          // An immediate failure queues no completion, so the error is delivered by hand.
          operation.complete(asio::error_code(static_cast<int>(error), asio::system_category()), 0);
        }
      },
      token);
  if (ec) throw_io_error(ec);
}

std::unique_ptr<DesktopPipe> open_pipe_client(const Executor& executor, std::string_view name) {
  const std::wstring wide = widen(name);
  // SECURITY_IDENTIFICATION counts only together with SECURITY_SQOS_PRESENT. The 0 asks for no
  // sharing, and OPEN_EXISTING never creates anything.
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw last_system_error();
  return std::make_unique<DesktopPipe>(executor, handle);
}

// Throws unless both process ids agree: peer 4120 passes while the service runs as 4120, and fails
// once it runs as 5200. The service is queried anew on each call, so a restart is noticed.
void verify_pipe_peer(DesktopPipe& pipe, std::string_view service, PipeSide side) {
  ULONG peer = 0;
  win32_result(side == PipeSide::client ? GetNamedPipeClientProcessId(pipe.native_handle(), &peer)
                                        : GetNamedPipeServerProcessId(pipe.native_handle(), &peer));
  if (peer == 0) throw Error(std::string(kPeerUnverified));
  const SERVICE_STATUS_PROCESS status = query_service(service);
  // A service that is not running has no process id to compare, so this is checked before the
  // comparison.
  ensure(status.dwCurrentState == SERVICE_RUNNING && status.dwProcessId != 0,
         "status.dwCurrentState == SERVICE_RUNNING && status.dwProcessId != 0");
  if (peer != status.dwProcessId) throw Error(std::string(kPeerUnverified));
}

}  // namespace qb::console
