// The desktop pipes over real named pipes and the real service manager under Wine. (Wine enforces
// no pipe permissions and reports another code than Windows for a second instance, so neither
// code is asserted here.)
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/scoped_handle_win.h"
#include "console/console_protocol.h"
#include "console/desktop_pipe_win.h"
#include "console/pipe_message.h"
#include "pipe_test_support.h"
#include "service_manager_win.h"

namespace qb::console {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The process id keeps parallel test processes apart and the counter keeps calls within one
// process apart: process 1234 gets a name ending in test-1234-1, then test-1234-2. The counter is
// unsynchronised, so calls must not overlap.
std::string unique_pipe_name() {
  static int counter = 0;
  return std::string(kWorkerPipePrefix) + "test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

// Each call has its own Runtime, so pipes that a body opens on its executor have to be locals of
// that body and must not outlive it.
void run(Task<> body) {
  Runtime rt(2);
  rt.block_on(std::move(body));
}

// A failed conversion yields a placeholder that matches no expected SID, so the caller's list
// comparison reports it. The result is copied into a string before LocalMemory releases the
// buffer.
std::wstring sid_text(PSID sid) {
  LocalMemory<wchar_t> text;
  if (!ConvertSidToStringSidW(sid, text.receive())) return L"?";
  return text.get();
}

TEST(DesktopPipeWinTest, ServerEndsHaveThePipesParametersAndPermissions) {
  struct Case {
    bool public_pipe;
    std::vector<std::wstring> sids;
  };
  // S-1-5-18 is LocalSystem and S-1-5-19 is LocalService. The lists are compared in order, so
  // LocalSystem has to hold the first entry in both cases.
  const Case cases[] = {{true, {L"S-1-5-18", L"S-1-5-19"}}, {false, {L"S-1-5-18"}}};
  asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.public_pipe);
    const auto server = create_pipe_server(io.get_executor(), unique_pipe_name(), c.public_pipe);
    DWORD flags = 0, out_size = 0, in_size = 0, instances = 0;
    ASSERT_TRUE(GetNamedPipeInfo(server->native_handle(), &flags, &out_size, &in_size, &instances));
    // PIPE_TYPE_BYTE is zero, so only equality of the whole value shows that the message-type bit
    // is clear; testing for the bit would prove nothing.
    EXPECT_EQ(flags, DWORD{PIPE_SERVER_END | PIPE_TYPE_BYTE});
    EXPECT_EQ(out_size, 65536u);
    EXPECT_EQ(in_size, 65536u);
    EXPECT_EQ(instances, 1u);

    PACL dacl = nullptr;
    // GetSecurityInfo returns dacl as a pointer into this descriptor, so the descriptor has to
    // stay alive until the last entry has been read.
    LocalMemory<void> descriptor;
    ASSERT_EQ(GetSecurityInfo(server->native_handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, descriptor.receive()),
              DWORD{ERROR_SUCCESS});
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
    // A protected DACL takes no inherited entries, so the list read below is the complete set of
    // grants.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    // A null DACL would grant everyone full access, unlike an empty one, which grants nobody
    // anything.
    ASSERT_NE(dacl, nullptr);
    std::vector<std::wstring> sids;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, &ace));
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      // SidStart is the first word of a SID stored inside the entry itself, so its address serves
      // as the SID pointer.
      sids.push_back(sid_text(&allowed->SidStart));
      // Stored as given or mapped to the pipe's own rights.
      const ACCESS_MASK mask = allowed->Mask;
      // LocalSystem, in the first entry, has full control; a further entry, which only the public
      // pipe has, may read and write but not change the permissions.
      if (i == 0) {
        EXPECT_TRUE(mask == GENERIC_ALL || mask == FILE_ALL_ACCESS) << std::hex << mask;
      } else {
        EXPECT_TRUE(mask == (GENERIC_READ | GENERIC_WRITE) || mask == (FILE_GENERIC_READ | FILE_GENERIC_WRITE))
            << std::hex << mask;
      }
    }
    EXPECT_EQ(sids, c.sids);
  }
}

TEST(DesktopPipeWinTest, OneInstanceOfANameAndClientsOnlyOfAnExistingPipe) {
  asio::io_context io;
  const std::string name = unique_pipe_name();
  try {
    // This has to run before the server end is created, while the name does not exist yet.
    open_pipe_client(io.get_executor(), name);
    ADD_FAILURE() << "a client end of a pipe nobody serves";
  } catch (const Error& e) {
    EXPECT_EQ(e.os_code(), std::optional<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  }
  // Holding this end keeps the name taken; if it were released, the second creation would succeed.
  const auto first = create_pipe_server(io.get_executor(), name, false);
  try {
    create_pipe_server(io.get_executor(), name, false);
    ADD_FAILURE() << "a second instance was created";
  } catch (const Error& e) {
    EXPECT_TRUE(e.os_code().has_value()) << e.message();
  }
}

// Four bytes per pixel, each cut to its low eight bits. The product alone repeats every 256 bytes;
// the quotient shifts the pattern every 4093 bytes, so displaced blocks show up. Byte 1 is 7, and
// byte 4093 is 236 instead of 235.
std::string pixel_bytes(std::size_t count) {
  std::string out(count * 4, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7 + i / 4093);
  return out;
}

// The server side of one session: a Capture answered with a full picture, an Input answered
// without one, then the end of the client's stream.
Task<> serve(DesktopPipe& server, std::string picture) {
  co_await wait_for_pipe_client(server);
  const Request capture = co_await read_console_request(server);
  EXPECT_EQ(capture, Request::capture());
  SecretBytes reply = write_reply(Reply{1920, 1080, 3, 1920 * 1080});
  co_await write_pipe_message(server, std::move(reply));
  // The picture follows the Reply as 8,294,400 bytes, four for each of the 2,073,600 pixels the
  // Reply announced.
  co_await write_pipe_bytes(server, span_of(picture));

  const Request input = co_await read_console_request(server);
  EXPECT_EQ(input, Request::input(3, json{{"type", "click"}, {"button", "left"}, {"x", 0.25}, {"y", 0.5}}));
  // A pixel count of zero tells the client that no picture follows, so the next bytes on the pipe
  // belong to a new message.
  SecretBytes answer = write_reply(Reply{1920, 1080, 3, 0});
  co_await write_pipe_message(server, std::move(answer));

  std::string end;
  try {
    co_await read_console_request(server);
  } catch (const Error& e) {
    end = e.message();
  }
  EXPECT_EQ(end, kUnexpectedEof);
}

// The strings are taken by value so that they live in the coroutine's own frame while it is
// suspended.
Task<> be_client(std::string name, std::string picture) {
  auto pipe = open_pipe_client(co_await asio::this_coro::executor, name);
  const ConsoleExchange frame = co_await exchange_console_request(*pipe, Request::capture());
  EXPECT_EQ(frame.reply, (Reply{1920, 1080, 3, 1920 * 1080}));
  EXPECT_EQ(frame.pixels.size(), std::size_t{1920 * 1080});
  // Read as unsigned bytes, because a negative char would spread its sign over the higher bits of
  // the assembled pixel.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture.data());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < frame.pixels.size() && i < 1920 * 1080; ++i) {
    const std::uint8_t* p = bytes + i * 4;
    // The first byte is the lowest: bytes 0, 7, 14, 21 make 0x150E0700. The fourth is widened
    // first, since shifting 128 or more by 24 would overflow an int. Differences are counted so
    // that a bad picture gives one failure, not millions.
    if (frame.pixels[i] != (p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24))) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  // The keys are in another order than in the server's expectation; JSON objects compare equal
  // regardless of it.
  const Request input = Request::input(3, json{{"y", 0.5}, {"x", 0.25}, {"button", "left"}, {"type", "click"}});
  const ConsoleExchange applied = co_await exchange_console_request(*pipe, input);
  EXPECT_EQ(applied.reply, (Reply{1920, 1080, 3, 0}));
  EXPECT_TRUE(applied.pixels.empty());
  // Closing this end is what finishes the last read in serve.
  pipe.reset();
}

TEST(DesktopPipeWinTest, FramedExchangesWithAFullPictureOverARealPipe) {
  for (const bool public_pipe : {true, false}) {
    SCOPED_TRACE(public_pipe);
    run([](bool public_pipe) -> Task<> {
      const std::string name = unique_pipe_name();
      const std::string picture = pixel_bytes(1920 * 1080);
      const auto server = create_pipe_server(co_await asio::this_coro::executor, name, public_pipe);
      // Both sides must run together: the picture is far larger than the pipe's 65536-byte
      // buffers, so the server's write finishes only while the client reads.
      co_await (serve(*server, picture) && be_client(name, picture));
    }(public_pipe));
  }
}

Task<> read_one_request(DesktopPipe& pipe) { co_await read_console_request(pipe); }

// A session abandoned while it waits (the service stopping) must not wait on for the pipe.
// A client that came before the wait finishes the wait at once; that completion once corrupted
// the heap when the waiting task ran on a strand (as every task does).
TEST(DesktopPipeWinTest, AClientThatCameFirstEndsTheWaitAndLeavesTheHeapWhole) {
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early);
    Runtime rt(2);
    const std::string name = unique_pipe_name();
    const auto server = create_pipe_server(rt.executor(), name, true);
    std::unique_ptr<DesktopPipe> client;
    if (early) client = open_pipe_client(rt.executor(), name);
    std::thread late;
    // Here the client connects from another thread, so it may arrive before or during the wait.
    if (!early) late = std::thread([&] { client = open_pipe_client(rt.executor(), name); });
    rt.block_on([](DesktopPipe& pipe) -> Task<> { co_await wait_for_pipe_client(pipe); }(*server));
    // The thread assigns client, so it has to finish before the heap is checked and client is
    // destroyed.
    if (late.joinable()) late.join();
    EXPECT_EQ(_heapchk(), _HEAPOK);
  }
}

TEST(DesktopPipeWinTest, AbandonedWaitsForAClientAndForARequestEnd) {
  run([]() -> Task<> {
    auto ex = co_await asio::this_coro::executor;
    const std::string name = unique_pipe_name();
    const auto server = create_pipe_server(ex, name, true);
    // Index 1 means the timer finished first. The operator cancels the loser and waits for it to
    // finish, so a wait that ignored cancellation would hang the test here.
    const auto waited = co_await (catching(wait_for_pipe_client(*server)) || sleep_for(20ms));
    EXPECT_EQ(waited.index(), 1u);

    // The pipe still takes its client afterwards, and a read nobody answers can be given up too.
    const auto client = open_pipe_client(ex, name);
    co_await wait_for_pipe_client(*server);
    const auto read = co_await (catching(read_one_request(*server)) || sleep_for(20ms));
    EXPECT_EQ(read.index(), 1u);
    SecretBytes request = write_request(Request::capture());
    co_await write_pipe_message(*client, std::move(request));
    // The request arrives whole, so the abandoned read left nothing behind that consumes later
    // bytes.
    EXPECT_EQ(co_await read_console_request(*server), Request::capture());
  }());
}

// A service registered for the test and deleted afterwards; it is never started.
class RegisteredService {
 public:
  // A failure leaves service_ empty instead of throwing, so callers have to check registered().
  // The path is quoted because it may contain spaces.
  explicit RegisteredService(const wchar_t* name) {
    if (!manager_) return;
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring command = L"\"" + std::wstring(exe) + L"\"";
    service_.reset(CreateServiceW(manager_.get(), name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr));
  }
  ~RegisteredService() {
    // This only marks the service for deletion; the manager removes it once the last open handle
    // to it is closed.
    if (service_) DeleteService(service_.get());
  }
  bool registered() const { return service_.valid(); }
  SC_HANDLE get() const { return service_.get(); }

 private:
  // Declared before service_, because members are initialised in order and the constructor needs
  // the manager open.
  ServiceHandle manager_{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  ServiceHandle service_;
};

TEST(DesktopPipeWinTest, APeerThatIsNotTheRunningServiceIsRefused) {
  const RegisteredService stopped(L"QuillbeamPipePeerTest");
  ASSERT_TRUE(stopped.registered());
  const std::string foreign = wait_for_foreign_service();
  ASSERT_FALSE(foreign.empty()) << "no running service in the prefix";

  run([](std::string foreign) -> Task<> {
    const std::string name = unique_pipe_name();
    auto ex = co_await asio::this_coro::executor;
    const auto server = create_pipe_server(ex, name, false);
    const auto client = open_pipe_client(ex, name);
    co_await wait_for_pipe_client(*server);
    // Both ends are this test process: the client as the server sees it, and the server as the
    // client sees it.
    for (DesktopPipe* end : {server.get(), client.get()}) {
      // The side names the peer being checked, not the end that checks: the server's end verifies
      // a client.
      const PipeSide side = end == server.get() ? PipeSide::client : PipeSide::server;
      SCOPED_TRACE(side == PipeSide::client ? "client" : "server");
      // This service is running, but its process is not the one at the other end of the pipe.
      EXPECT_EQ(failure([&] { verify_pipe_peer(*end, foreign, side); }), kPeerUnverified);
      // This service is registered but never started, so the check stops at its state, before any
      // process ids could be compared.
      EXPECT_EQ(failure([&] { verify_pipe_peer(*end, "QuillbeamPipePeerTest", side); }),
                "Condition failed: `status.dwCurrentState == SERVICE_RUNNING && status.dwProcessId != 0`");
      try {
        verify_pipe_peer(*end, "QuillbeamPipePeerAbsent", side);
        ADD_FAILURE() << "an absent service was accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.os_code(), std::optional<std::uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST)) << e.message();
      }
    }
  }(foreign));
}

}  // namespace
}  // namespace qb::console
