// The desktop pipes on Windows: the overlapped pipe end as a PipeStream, the server end with the
// pipes' parameters and permissions, the client end, and the check of who is at the other end.
#pragma once

#include <windows.h>

#include <memory>
#include <string_view>

#include "base/runtime.h"
#include "console/pipe_stream.h"

namespace qb::console {

inline constexpr std::string_view kHostServiceName = "QuillbeamHost";
inline constexpr std::string_view kDesktopServiceName = "QuillbeamDesktop";
inline constexpr std::string_view kPeerUnverified = "화면 서비스 프로세스를 확인할 수 없습니다.";

// Who the public pipe admits: LocalSystem fully, Local Service to read and write. A worker
// pipe admits LocalSystem alone.
inline constexpr std::wstring_view kPublicPipeSddl = L"D:P(A;;GA;;;SY)(A;;GRGW;;;LS)";
inline constexpr std::wstring_view kWorkerPipeSddl = L"D:P(A;;GA;;;SY)";

// An overlapped pipe end driven by the runtime; it owns the handle and closes it when released,
// which the other end reads as the end of the stream.
class DesktopPipe final : public PipeStream {
 public:
  DesktopPipe(const Executor& executor, HANDLE handle);
  Task<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Task<std::size_t> write_some(std::span<const std::uint8_t> bytes) override;
  HANDLE native_handle() { return handle_.native_handle(); }

 private:
  asio::windows::stream_handle handle_;
};

// Creates the only instance of the pipe `name` (UTF-8) for the runtime of `executor`, with the
// public pipe's permissions when `public_pipe` is set, else a worker pipe's. Fails with the
// system's error, also while another instance of the name exists.
std::unique_ptr<DesktopPipe> create_pipe_server(const Executor& executor, std::string_view name, bool public_pipe);

// Waits, without a limit, until a client has connected to the server end `pipe`.
Task<> wait_for_pipe_client(DesktopPipe& pipe);

// Opens the client end of the pipe `name` once, for reading and writing, overlapped, letting the
// server identify but not impersonate this process. Fails with the system's error (the pipe
// missing or busy included).
std::unique_ptr<DesktopPipe> open_pipe_client(const Executor& executor, std::string_view name);

// Which end of the pipe the other process holds.
enum class PipeSide { client, server };

// Proves that the process at the other end (`side`) of `pipe` is the running service `service`.
void verify_pipe_peer(DesktopPipe& pipe, std::string_view service, PipeSide side);

}  // namespace qb::console
