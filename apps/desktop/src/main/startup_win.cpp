#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "base/random.h"
#include "base/runtime.h"
#include "base/scoped_handle_win.h"
#include "base/std_streams.h"
#include "base/system_error_win.h"
#include "base/wide_string.h"
#include "boot/service_entry_win.h"
#include "boot/service_loops.h"
#include "main/boot_registration_win.h"
#include "console/desktop_service_win.h"
#include "console/worker/desktop_worker_win.h"
#include "main/build_flavor.h"
#include "main/connect_flow.h"
#include "main/console_clipboard_window_win.h"
#include "main/console_reader.h"
#include "main/notices_archive.h"
#include "main/signaling_url.h"
#include "main/startup.h"
#include "main/startup_rules.h"
#include "main/diagnostic_viewer.h"
#include "main/main_window_entry_win.h"
#include "main/viewer_thread_win.h"
#include "profile/device.h"
#include "profile/installed_host.h"
#include "profile/password.h"
#include "rtc/peer_connection.h"
#include "ui/native/error_box_win.h"

namespace qb::main {
namespace {

// The process arguments after the program path, as UTF-8.
std::vector<std::string> process_arguments() {
  int argc = 0;
  LocalMemory<LPWSTR> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  if (!argv) throw last_system_error();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv.get()[i]));
  return args;
}

std::optional<std::string> argument(std::size_t index) {
  auto args = process_arguments();
  if (index == 0 || index > args.size()) return std::nullopt;
  return args[index - 1];
}

std::string executable_path_utf8() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD len = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (len == 0) return {};
    if (len < path.size()) {
      path.resize(len);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  try {
    return narrow(path);
  } catch (const Error&) {
    return {};
  }
}

bool compute_installed_host_flag() {
  const std::string path = executable_path_utf8();
  if (path.empty()) return false;
  const auto slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !name.empty() && profile::is_installed_host_name(name);
}

unsigned reported_processors() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

// A connection of a console mode: commands from standard input and, for an operator, the
// viewer thread.
Task<> run_console_session(ConnectOptions options) {
  auto [session_tx, session_rx] = new_session_queue();
  spawn_console_reader(session_tx);
  auto [stop_tx, stop_rx] = make_stop_signal();
  std::optional<ViewerHandoverSender> viewer;
  // The test-server build's measuring operator decodes the host's frames without a window and
  // prints what it sees, for scripts; every other operator gets the viewer window.
  if (!options.host) {
    viewer = options.console_diagnostics ? spawn_diagnostic_viewer(session_tx)
                                         : spawn_viewer_thread(options.target, session_tx, stop_tx);
  }
  co_await run_signaling_session(std::move(options), session_tx, session_rx, std::move(stop_rx), std::nullopt,
                                 std::move(viewer));
}

// The console modes "host", "join" and "fixture" (and the test-server build's "diagnose-join").
Task<> run_console_mode(const std::string& word, std::string target) {
  ConnectOptions options;
  options.target = std::move(target);
  options.server = builtin_signaling_url();
  options.host = word == "host" || word == "fixture";
  options.fixture = word == "fixture";
  options.console_diagnostics = word == "diagnose-join";
  // Scripts that test the text clipboard between two console sessions ask for its window.
  if (is_test_server_build() && environment_variable("QBM_CLIPBOARD_WINDOW")) {
    options.clipboard_window = open_console_clipboard_window(!options.host);
  }

  co_await run_console_session(std::move(options));
}

// Test-server build only: the password path from the console. The first line of standard input
// is the device password: "password-host" sets it as this profile's device password and hosts
// with the device identity; "password-join <code>" answers the host's challenge with it, and
// "password-diagnose-join <code>" does so as the measuring operator.
std::string read_first_input_line() {
  std::string line;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char c;
  DWORD got = 0;
  while (ReadFile(input, &c, 1, &got, nullptr) && got == 1 && c != '\n') line.push_back(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Task<> run_password_mode(const std::string& word, std::string target) {
  std::string typed = read_first_input_line();
  SecretString password(typed);
  wipe_string(typed);
  if (password.empty()) throw Error("비밀번호를 입력하세요.");
  ConnectOptions options;
  options.server = builtin_signaling_url();
  if (word == "password-host") {
    const auto salt = random_bytes_16();
    auto hash = [&password, salt]() mutable { return profile::hash_device_password(std::move(password), salt); };
    profile::Password record = co_await run_blocking(std::move(hash));
    options.device = profile::load_device_identity(profile::PasswordUpdate::Set(std::move(record)));
    options.host = true;
  } else {
    options.target = std::move(target);
    options.password = std::move(password);
    // "password-diagnose-join": the password operator decodes and prints what it sees.
    options.console_diagnostics = word == "password-diagnose-join";
  }
  co_await run_console_session(std::move(options));
}

void run_main_window_role(Runtime& runtime, const std::vector<std::string>& args, bool installed_host) {
  const bool tray = installed_host && !args.empty() && args[0] == "--tray";
  const bool host_now = args.empty() || tray;
  try {
    run_main_window(runtime.executor(), host_now, tray);
  } catch (const Error& e) {
    ui::show_error_box(e.full());
    throw;
  }
}

// Both service loops; the test-server build lets the desktop service start its worker the way
// Wine needs (past the refused primary-token privilege, from the interactive desktop), which the
// production build never does.
boot::ServiceLoops service_loops() {
  const console::WorkerLaunchRules rules{is_test_server_build(), is_test_server_build()};
  return {[rules](StopReceiver stop) { return console::run_desktop_service(std::move(stop), rules); },
          [](StopReceiver stop) { return boot::run_boot_host(std::move(stop), boot_host_devices()); }};
}

void close_for_install() {
  const HWND window = FindWindowW(L"Quillbeam.InstalledHost", nullptr);
  if (window == nullptr) return;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Opened before the post, so a process that ends at once can still be waited for.
  UniqueHandle process(pid != 0 ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr);
  PostMessageW(window, WM_APP + 14, 0, 0);
  if (process) WaitForSingleObject(process.get(), 8000);
}

// The mode dispatcher of the interactive roles, on the main thread.
void dispatch_mode(Runtime& runtime) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const std::vector<std::string> args = process_arguments();
  const bool installed_host = is_installed_host_exe();

  if (installed_host && !args.empty() && args[0] == "--close-for-install") {
    close_for_install();
    return;
  }
  // Peer traffic of the test-server build stays on loopback, like everything else it talks to.
  if (is_test_server_build()) rtc::keep_peer_traffic_on_loopback(true);
  if (!installed_host && !args.empty() && args[0] != "--support") {
    const std::string& word = args[0];
    if (word == "licenses") {
      save_notices_archive(args.size() > 1 ? std::optional<std::string>(args[1]) : std::nullopt);
      return;
    }
    // Tests against a local server need the test-server build; the production build never lets
    // the variable steer a console mode towards another server.
    if (!is_test_server_build() && environment_variable("QBM_SERVER").has_value()) {
      throw Error(kServerOverrideRefused);
    }
    if (is_test_server_build() &&
        (word == "password-host" || word == "password-join" || word == "password-diagnose-join")) {
      runtime.block_on(run_password_mode(word, args.size() > 1 ? args[1] : std::string()));
      return;
    }
    // "diagnose-join <code>": a console operator that measures its connection and prints each
    // diagnostics line (DIAG ...), for tests of the peer path.
    if (is_test_server_build() && word == "diagnose-join") {
      runtime.block_on(run_console_mode(word, args.size() > 1 ? args[1] : std::string()));
      return;
    }
    if (word != "host" && word != "join" && word != "fixture") throw Error("Unknown mode");
    runtime.block_on(run_console_mode(word, args.size() > 1 ? args[1] : std::string()));
    return;
  }
  run_main_window_role(runtime, args, installed_host);
}

// Everything after the role decision; throws the role's failure.
void run_roles() {
  if (is_installed_host_exe()) {
    const auto first = argument(1);
    if (first == "--desktop-service") {
      boot::run_service_dispatcher("QuillbeamDesktop", service_loops());
      return;
    }
    if (first == "--desktop-worker") {
      const auto pipe = argument(2);
      if (!pipe) throw Error("화면 서비스 경로가 없습니다.");
      check_worker_pipe_name(*pipe);
      // The worker runs on a single-threaded runtime driven by the main thread itself.
      asio::io_context io(1);
      std::exception_ptr failure;
      asio::co_spawn(io, console::run_desktop_worker(*pipe), [&failure](std::exception_ptr e) { failure = e; });
      io.run();
      console::drop_desktop_worker();
      if (failure) std::rethrow_exception(failure);
      return;
    }
    if (first == "--boot-service") {
      // The boot host's peers, like the interactive roles', stay on loopback in the test-server build.
      if (is_test_server_build()) rtc::keep_peer_traffic_on_loopback(true);
      boot::run_service_dispatcher("QuillbeamHost", service_loops());
      return;
    }
  }
  const unsigned workers = runtime_worker_count(environment_variable(kWorkerThreadsVariable), reported_processors());
  Runtime runtime(workers);
  std::exception_ptr failure;
  try {
    dispatch_mode(runtime);
  } catch (...) {
    failure = std::current_exception();
  }
  runtime.shutdown();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

bool is_installed_host_exe() {
  static const bool flag = compute_installed_host_flag();
  return flag;
}

int run_process_main() {
  try {
    run_roles();
    return 0;
  } catch (...) {
    const Error error = error_from_current_exception();
    write_standard_error("Error: " + error.diagnostic() + "\n");
    return 1;
  }
}

}  // namespace qb::main
