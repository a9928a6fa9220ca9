// The desktop service as the service manager runs it under Wine: the installed-host executable
// registered with sc as QuillbeamDesktop, and this test program registered as QuillbeamHost,
// whose service links to it the way the boot host does and reports what it sees.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../screen/solid_window_win.h"
#include "base/error.h"
#include "base/scoped_handle_win.h"
#include "base/wide_string.h"
#include "console/console_link_win.h"
#include "console/console_protocol.h"
#include "console/desktop_pipe_win.h"
#include "console/desktop_service_win.h"
#include "console/pipe_message.h"
#include "console/pipe_names.h"
#include "pipe_test_support.h"
#include "service_manager_win.h"
#include "screen/input_injection.h"
#include "screen/monitors.h"
#include "support/test_support.h"

namespace qb::console {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The colour of the window that covers the primary monitor while the host service looks.
constexpr std::uint32_t kTeal = 0x00208070;

// ---------------------------------------------------------------------------------------------
// The host service's side, started by the service manager with the report pipe as its argument.

Task<> say(PipeStream& report, std::string line) {
  SecretBytes body(line.size());
  std::copy(line.begin(), line.end(), body.data());
  co_await write_pipe_message(report, std::move(body));
}

std::string describe(const ConsoleFrame& frame) {
  return std::to_string(frame.width) + "x" + std::to_string(frame.height) + " generation " +
         std::to_string(frame.generation) + (frame.live ? " live" : " cleared") +
         (frame.pixels ? " pixels " + std::to_string(frame.pixels->size()) : " no pixels");
}

Task<> link_and_report(std::string report_name) {
  const Executor executor = co_await asio::this_coro::executor;
  const auto report = open_pipe_client(executor, report_name);
  std::optional<ConsoleLink> link;
  std::string failed;
  try {
    link.emplace(co_await link_desktop_service());
  } catch (const Error& e) {
    failed = e.message();
  }
  if (!link) co_return co_await say(*report, "FAILED " + failed);
  co_await say(*report, "LINKED " + describe(link->frames.borrow_and_update()));
  // Three more pictures from the client's ticks.
  for (int i = 0; i < 3; ++i) co_await link->frames.changed();
  const ConsoleFrame frame = link->frames.get();
  std::size_t other = 0;
  for (const std::uint32_t pixel : *frame.pixels) other += (pixel & 0x00FFFFFF) != kTeal;
  co_await say(*report, "FRAMES " + describe(frame) + " other " + std::to_string(other));

  // A click in the middle of the picture, answered once the worker took it.
  auto [done, fired] = make_console_completion();
  ConsoleInput click{std::move(done), Request::input(frame.generation, json{{"type", "click"}, {"x", 0.5}, {"y", 0.5}})};
  offer_console_input(link->inputs, std::move(click));
  co_await say(*report, co_await fired.recv() ? "CLICKED" : "CLICK LOST");
  while (link->frames.get().live && co_await link->frames.changed()) {
  }
  co_await say(*report, "ENDED " + describe(link->frames.get()));
}

SERVICE_STATUS_HANDLE host_status = nullptr;

void report_host_state(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  SetServiceStatus(host_status, &status);
}

void WINAPI host_service_main(DWORD argc, wchar_t** argv) {
  host_status = RegisterServiceCtrlHandlerW(L"QuillbeamHost", [](DWORD) {});
  if (host_status == nullptr) return;
  report_host_state(SERVICE_RUNNING);
  if (argc >= 2) {
    try {
      Runtime rt(2);
      rt.block_on(link_and_report(narrow(argv[1])));
      rt.shutdown();
    } catch (...) {
    }
  }
  report_host_state(SERVICE_STOPPED);
}

// Left out of the test run: only the service manager starts it, as QuillbeamHost's process.
TEST(ConsoleHostServiceScriptedTest, LinksAsTheHostService) {
  wchar_t name[] = L"QuillbeamHost";
  const SERVICE_TABLE_ENTRYW table[] = {{name, host_service_main}, {nullptr, nullptr}};
  EXPECT_TRUE(StartServiceCtrlDispatcherW(table));
}

// ---------------------------------------------------------------------------------------------
// The test's side.

std::wstring own_path() {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  return exe;
}

std::wstring full_path(const std::filesystem::path& path) {
  wchar_t full[MAX_PATH];
  GetFullPathNameW(path.wstring().c_str(), MAX_PATH, full, nullptr);
  return full;
}

test::ProcessResult sc(const std::vector<std::string>& args) {
  return test::run_process("C:\\windows\\system32\\sc.exe", args);
}

bool service_exists(const std::string& name) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const std::wstring wide = widen(name);
  return ServiceHandle(OpenServiceW(manager.get(), wide.c_str(), SERVICE_QUERY_STATUS)).valid();
}

// A service created with sc for the test and deleted with it. A fresh prefix's service manager
// can lose a service it has just created while it is still setting itself up (Wine's sc reports
// success all the same), so ensure() creates it again whenever it is missing.
class ScService {
 public:
  ScService(std::string name, std::wstring command) : name_(std::move(name)), command_(std::move(command)) {
    sc({"delete", name_});
    ensure();
  }
  const std::string& name() const { return name_; }
  bool ensure() {
    for (int attempt = 0; attempt < 50 && !service_exists(name_); ++attempt) {
      if (attempt > 0) Sleep(200);
      created_ = sc({"create", name_, "binPath=", narrow(command_)});
    }
    return service_exists(name_);
  }
  ~ScService() {
    sc({"stop", name_});
    sc({"delete", name_});
  }
  const test::ProcessResult& created() const { return created_; }

 private:
  std::string name_;
  std::wstring command_;
  test::ProcessResult created_;
};

ServiceHandle open_service(const wchar_t* name) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  return ServiceHandle(OpenServiceW(manager.get(), name, SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_STOP));
}

SERVICE_STATUS_PROCESS service_status(const wchar_t* name) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  const ServiceHandle service = open_service(name);
  QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                       &needed);
  return status;
}

// StartServiceW until the service runs: asked again while a fresh prefix's service manager is still
// busy with its own services, or when it timed the start out or saw the process end (the first
// service processes of a fresh prefix take longer to start than the manager waits). Under Wine
// StartServiceW returns once the service reported itself running.
bool start_service(ScService& registered, const std::vector<std::wstring>& arguments = {}) {
  const std::wstring wide = widen(registered.name());
  const wchar_t* name = wide.c_str();
  std::vector<const wchar_t*> args;
  for (const auto& a : arguments) args.push_back(a.c_str());
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!registered.ensure()) return false;
    const ServiceHandle service = open_service(name);
    const BOOL started = service.valid() &&
        StartServiceW(service.get(), static_cast<DWORD>(args.size()), args.empty() ? nullptr : args.data());
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (started || error == ERROR_SERVICE_ALREADY_RUNNING) {
      const SERVICE_STATUS_PROCESS status = service_status(name);
      if (status.dwCurrentState == SERVICE_RUNNING && status.dwProcessId != 0) return true;
    } else if (error != ERROR_SERVICE_DATABASE_LOCKED && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL &&
               error != ERROR_SERVICE_REQUEST_TIMEOUT && error != ERROR_SERVICE_DOES_NOT_EXIST) {
      return false;
    }
    Sleep(500);
  }
  return false;
}


// The ids of the running processes of the installed-host executable.
std::vector<DWORD> installed_host_processes() {
  std::vector<DWORD> found;
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, L"quillbeamhost.exe") == 0) found.push_back(entry.th32ProcessID);
  }
  return found;
}

// Handles this thread's messages until `done` holds; false when it did not within a minute.
template <typename Done>
bool pump_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    test::pump_messages();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

std::string unique_pipe_name() {
  return std::string(kWorkerPipePrefix) + "report-" + std::to_string(GetCurrentProcessId());
}

Task<std::string> next_line(PipeStream& report) {
  const SecretBytes body = co_await read_pipe_message(report);
  co_return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

// A client of the public pipe that is not the host service: the service drops it.
Task<std::string> foreign_exchange() {
  const Executor executor = co_await asio::this_coro::executor;
  std::unique_ptr<DesktopPipe> pipe;
  for (int attempt = 0; !pipe; ++attempt) {
    std::string missing;
    try {
      pipe = open_pipe_client(executor, kDesktopPipeName);
    } catch (const Error& e) {
      missing = e.message();
    }
    if (pipe) break;
    if (attempt == 50) co_return "no public pipe: " + missing;
    co_await sleep_for(100ms);
  }
  verify_pipe_peer(*pipe, kDesktopServiceName, PipeSide::server);
  try {
    co_await exchange_console_request(*pipe, Request::capture());
  } catch (const Error& e) {
    co_return e.message();
  }
  co_return "answered";
}

TEST(DesktopServiceWinTest, TheHostServiceGetsLiveFramesAForeignClientNothingAndStopEndsTheWorker) {
  // A fresh prefix's service manager refuses services made before it has started its own.
  ASSERT_FALSE(wait_for_foreign_service().empty()) << "the service manager runs no service";
  const test::TempDir dir;
  const std::filesystem::path installed = dir.path() / "quillbeamhost.exe";
  std::filesystem::copy_file(test::testserver_exe(), installed);
  ScService desktop("QuillbeamDesktop", L"\"" + full_path(installed) + L"\" --desktop-service");
  ScService host("QuillbeamHost",
                       L"\"" + own_path() + L"\" --gtest_filter=ConsoleHostServiceScriptedTest.*");

  ASSERT_TRUE(start_service(desktop)) << GetLastError() << desktop.created().out;
  const DWORD service_pid = service_status(L"QuillbeamDesktop").dwProcessId;
  ASSERT_NE(service_pid, 0u);

  screen::Monitor primary{};
  for (const screen::Monitor& m : screen::list_monitors(false)) {
    if (m.primary) primary = m;
  }
  test::SolidWindow cover(RECT{primary.left, primary.top, primary.left + primary.width, primary.top + primary.height},
                          kTeal);
  ASSERT_TRUE(pump_until([&] {
    HDC screen = GetDC(nullptr);
    const bool shown = GetPixel(screen, primary.left + primary.width - 1, primary.top + primary.height - 1) ==
                       test::colorref(kTeal);
    ReleaseDC(nullptr, screen);
    return shown;
  })) << "the covering window never showed";

  Runtime rt(2);
  // This test process is no service: the service closes the pipe before it starts a worker (the
  // exchange fails on its write or its read, depending on how soon the service closed).
  rt.block_on([]() -> Task<> {
    const std::string refused = co_await foreign_exchange();
    EXPECT_TRUE(refused == kUnexpectedEof || refused.find("(os error 232)") != std::string::npos) << refused;
    EXPECT_EQ(installed_host_processes().size(), 1u);
  }());

  const std::string report_name = unique_pipe_name();
  const auto report = create_pipe_server(rt.executor(), report_name, false);
  ASSERT_TRUE(start_service(host, {widen(report_name)})) << GetLastError() << host.created().out;
  bool linked_up = false;
  rt.block_on([](DesktopPipe& report, bool& linked_up) -> Task<> {
    co_await wait_for_pipe_client(report);
    const std::string linked = co_await next_line(report);
    EXPECT_EQ(linked.rfind("LINKED ", 0), 0u) << linked;
    EXPECT_NE(linked.find(" live pixels "), std::string::npos) << linked;
    if (linked.rfind("FAILED", 0) == 0) co_return;
    // Pictures of the screen, which the covering window fills.
    const std::string frames = co_await next_line(report);
    EXPECT_NE(frames.find(" live pixels "), std::string::npos) << frames;
    EXPECT_NE(frames.find(" other 0"), std::string::npos) << frames;
    const std::string clicked = co_await next_line(report);
    EXPECT_EQ(clicked, "CLICKED");
    linked_up = clicked == "CLICKED";
  }(*report, linked_up));
  ASSERT_TRUE(linked_up);

  ASSERT_TRUE(pump_until([&] { return !cover.presses().empty(); })) << "the click never arrived";
  const auto centre = screen::normalized_to_pixel(0.5, 0.5, primary.width, primary.height);
  ASSERT_TRUE(centre);
  EXPECT_EQ(cover.presses().front().x, centre->x);
  EXPECT_EQ(cover.presses().front().y, centre->y);

  rt.block_on([](DesktopPipe& report, DWORD service_pid) -> Task<> {
    // The worker is the one installed-host process that is not the service's.
    DWORD worker_pid = 0;
    for (DWORD pid : installed_host_processes()) {
      if (pid != service_pid) worker_pid = pid;
    }
    EXPECT_NE(worker_pid, 0u);
    const UniqueHandle worker(OpenProcess(SYNCHRONIZE, FALSE, worker_pid));
    const UniqueHandle service(OpenProcess(SYNCHRONIZE, FALSE, service_pid));
    const auto stopping = Clock::now();
    const test::ProcessResult stopped = sc({"stop", "QuillbeamDesktop"});
    EXPECT_EQ(stopped.exit_code, 0u) << stopped.out;
    if (worker) {
      EXPECT_EQ(WaitForSingleObject(worker.get(), 10000), WAIT_OBJECT_0);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopping);
      std::printf("worker ended %lld ms after the stop\n", static_cast<long long>(took.count()));
    }
    // The loop returned, the service reported itself stopped and its dispatcher let the process end.
    if (service) EXPECT_EQ(WaitForSingleObject(service.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(service_status(L"QuillbeamDesktop").dwCurrentState, DWORD{SERVICE_STOPPED});
    // The host's client sees the pipe end and leaves the cleared value.
    const std::string ended = co_await next_line(report);
    EXPECT_EQ(ended, "ENDED 0x0 generation 0 cleared no pixels");
  }(*report, service_pid));
  rt.shutdown();
}

}  // namespace
}  // namespace qb::console

namespace qb::console {
namespace {

TEST(DesktopServiceWinTest, SecureAttentionFailsCleanlyWithoutItsLibraryOrFunction) {
  UniqueHandle own;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, own.receive()));
  UniqueHandle token;
  ASSERT_TRUE(DuplicateTokenEx(own.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                               token.receive()));
  struct Case {
    const wchar_t* library;
    const char* function;
    std::string error;
  };
  // Wine's SendSAS itself is an unimplemented stub that aborts the caller, so only the failing
  // look-ups are run here.
  const Case cases[] = {
      {L"quillbeam-absent-sas.dll", "SendSAS", std::string(kSasUnavailable)},
      {L"sas.dll", "SendSASAbsent", std::string(kSasMissing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(failure([&] { send_secure_attention(token.get(), c.library, c.function); }), c.error);
    // Nothing was impersonated.
    HANDLE thread_token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread_token));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_TOKEN});
  }
}

}  // namespace
}  // namespace qb::console
