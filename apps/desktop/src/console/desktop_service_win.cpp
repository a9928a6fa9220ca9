/*
 * Supplies the session loop with real pipes, worker processes and a clock. For each session
 * accept_client opens the public pipe and wraps the connected end in a PublicClient; launch_worker
 * then creates the worker pipe before WorkerProcess::start runs this same executable as the
 * worker. The worker gets a copy of the service's token moved to the console session, and the same
 * copy is impersonated later for the secure attention call. A step that fails throws, and the
 * destructors release the handles held so far.
 */
#include "console/desktop_service_win.h"

#include <wtsapi32.h>

#include <optional>
#include <string>

#include "base/error.h"
#include "base/scoped_handle_win.h"
#include "base/system_error_win.h"
#include "console/desktop_pipe_win.h"
#include "console/desktop_service.h"
#include "console/pipe_names.h"

namespace qb::console {
namespace {

// Both waits are in milliseconds and block the thread, so releasing a stubborn worker can take up
// to 500 + 1000 = 1500 ms.
constexpr DWORD kWorkerExitWait = 500;
constexpr DWORD kWorkerTerminateWait = 1000;

// Owns a loaded module and frees it at the end of the scope. A null module is allowed, so the
// caller can test get() after construction.
class Library {
 public:
  explicit Library(HMODULE module) : module_(module) {}
  ~Library() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// The service's own thread on the interactive desktop for as long as it lives: under Wine a new
// process starts on its creator's desktop whatever its startup information names, so a worker
// created from the service's desktop could never attach to the input desktop.
class InteractiveDesktopScope {
 public:
  // Keeps the current station and desktop for restore(). The destructor does not run when a
  // constructor throws, so each failure path below cleans up by itself.
  InteractiveDesktopScope()
      : station_(GetProcessWindowStation()), desktop_(GetThreadDesktop(GetCurrentThreadId())) {
    interactive_station_ = OpenWindowStationW(L"WinSta0", FALSE, MAXIMUM_ALLOWED);
    if (interactive_station_ == nullptr) throw last_system_error();
    if (!SetProcessWindowStation(interactive_station_)) {
      // Taken before the cleanup, whose own calls may overwrite the last error.
      const Error failure = last_system_error();
      CloseWindowStation(interactive_station_);
      throw failure;
    }
    // OpenDesktopW looks the name up in the process's current window station, which is why the
    // station is switched first.
    interactive_desktop_ = OpenDesktopW(L"Default", 0, FALSE, MAXIMUM_ALLOWED);
    if (interactive_desktop_ == nullptr || !SetThreadDesktop(interactive_desktop_)) {
      const Error failure = last_system_error();
      restore();
      throw failure;
    }
  }
  ~InteractiveDesktopScope() { restore(); }
  InteractiveDesktopScope(const InteractiveDesktopScope&) = delete;
  InteractiveDesktopScope& operator=(const InteractiveDesktopScope&) = delete;

 private:
  // Switches back before closing, because a desktop or station still in use cannot be closed. The
  // two saved handles were only borrowed from the system and are not closed.
  void restore() {
    SetThreadDesktop(desktop_);
    SetProcessWindowStation(station_);
    if (interactive_desktop_ != nullptr) CloseDesktop(interactive_desktop_);
    CloseWindowStation(interactive_station_);
  }

  HWINSTA station_;
  HDESK desktop_;
  HWINSTA interactive_station_ = nullptr;
  HDESK interactive_desktop_ = nullptr;
};

std::wstring own_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD len = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (len == 0) throw last_system_error();
    // A path that fits is reported without its null, so its length is below the buffer size; a cut
    // one reports the full size. With MAX_PATH at 260, a path of 300 characters returns 260, the
    // buffer grows to 520, and the next pass returns 300.
    if (len < path.size()) {
      path.resize(len);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void enable_privilege(HANDLE token, const wchar_t* name, const WorkerLaunchRules& rules) {
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  win32_result(LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid));
  win32_result(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  // AdjustTokenPrivileges reports success even when the token lacks the privilege; only the last
  // error tells the difference.
  if (GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
    if (rules.primary_token_refusal_tolerated && std::wstring_view(name) == SE_ASSIGNPRIMARYTOKEN_NAME) return;
    throw Error(std::string(kNoServicePrivilege));
  }
}

// The public pipe's client, checked against the host service.
class PublicClient final : public ServiceClient {
 public:
  explicit PublicClient(std::unique_ptr<DesktopPipe> pipe) : pipe_(std::move(pipe)) {}
  Task<std::size_t> read_some(std::span<std::uint8_t> buffer) override { return pipe_->read_some(buffer); }
  Task<std::size_t> write_some(std::span<const std::uint8_t> bytes) override { return pipe_->write_some(bytes); }
  // Looks the service up again on every call, so the check before each relayed request reflects
  // the host service's present process.
  void verify_peer() override { verify_pipe_peer(*pipe_, kHostServiceName, PipeSide::client); }

 private:
  std::unique_ptr<DesktopPipe> pipe_;
};

// The worker record; its release is the worker's stop.
class WorkerProcess final : public ServiceWorker {
 public:
  WorkerProcess(std::unique_ptr<DesktopPipe> pipe, std::uint32_t session) : pipe_(std::move(pipe)), session_(session) {}
  ~WorkerProcess() override {
    // The worker reads the end of its stream and ends by itself; one that does not is ended here
    // and, failing that, by the job when its handle closes.
    pipe_.reset();
    // There is no process if start() failed before creating one. A worker that was never resumed
    // cannot react to the closed pipe, so it uses up the first wait and is then terminated.
    if (process_ && WaitForSingleObject(process_.get(), kWorkerExitWait) != WAIT_OBJECT_0) {
      TerminateProcess(process_.get(), 0);
      WaitForSingleObject(process_.get(), kWorkerTerminateWait);
    }
    job_.reset();
    process_.reset();
    token_.reset();
  }

  std::uint32_t session() const override { return session_; }
  std::uint32_t pid() const override { return pid_; }
  // Only reports who connected; the session code compares the id with pid() before it uses the
  // pipe.
  Task<std::uint32_t> wait_for_connection() override {
    co_await wait_for_pipe_client(*pipe_);
    ULONG client = 0;
    win32_result(GetNamedPipeClientProcessId(pipe_->native_handle(), &client));
    co_return client;
  }
  PipeStream& pipe() override { return *pipe_; }
  void send_secure_attention() override { console::send_secure_attention(token_.get()); }

  void start(const std::string& pipe_name, const WorkerLaunchRules& rules);

 private:
  std::unique_ptr<DesktopPipe> pipe_;
  // Holds the kill-on-close job; closing this handle ends a worker that is still in it.
  UniqueHandle job_;
  UniqueHandle process_;
  UniqueHandle token_;
  std::uint32_t session_;
  // Stays 0 until start() has created the process.
  std::uint32_t pid_ = 0;
};

// Called once on a new record whose pipe already exists, so the worker finds the pipe when it
// runs.
void WorkerProcess::start(const std::string& pipe_name, const WorkerLaunchRules& rules) {
  UniqueHandle own;
  win32_result(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY | TOKEN_DUPLICATE,
                                own.receive()));
  // Changing a token's session needs the TCB privilege; the other two are for
  // CreateProcessAsUserW.
  for (const wchar_t* name : {SE_TCB_NAME, SE_ASSIGNPRIMARYTOKEN_NAME, SE_INCREASE_QUOTA_NAME}) {
    enable_privilege(own.get(), name, rules);
  }
  // A copy is used so that the service's own token keeps its session; it must be a primary token
  // to start a process with.
  win32_result(DuplicateTokenEx(own.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                                token_.receive()));
  DWORD session = session_;
  win32_result(SetTokenInformation(token_.get(), TokenSessionId, &session, sizeof(session)));

  const std::wstring exe = own_executable_path();
  // The path is quoted because it may contain spaces. The pipe name is not, and it is widened
  // character by character, so it has to be ASCII without spaces.
  std::wstring command = L"\"" + exe + L"\" --desktop-worker " + std::wstring(pipe_name.begin(), pipe_name.end());
  wchar_t desktop[] = L"winsta0\\default";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.lpDesktop = desktop;
  PROCESS_INFORMATION created{};
  {
    // Filled only when the rule asks for it; leaving the block puts the thread back on its former
    // desktop straight after the creation, also when that throws.
    std::optional<InteractiveDesktopScope> interactive;
    if (rules.start_from_interactive_desktop) interactive.emplace();
    // The command line is passed as a writable buffer because the call may modify it. No handles
    // are inherited, and the process starts suspended so that none of its code runs outside the
    // job.
    win32_result(CreateProcessAsUserW(token_.get(), exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                                      &created));
  }
  process_.reset(created.hProcess);
  const UniqueHandle thread(created.hThread);
  pid_ = created.dwProcessId;

  // From here on a failure leaves the half-built worker to this record's release.
  job_.reset(CreateJobObjectW(nullptr, nullptr));
  if (!job_) throw last_system_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  win32_result(SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
  // Has to come before ResumeThread, so that the worker and whatever it starts are covered by the
  // job from its first instruction.
  win32_result(AssignProcessToJobObject(job_.get(), process_.get()));
  // The return value is the previous suspend count, 1 for this thread, and -1 signals failure.
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) throw last_system_error();
}

class WindowsServiceSystem final : public DesktopServiceSystem {
 public:
  WindowsServiceSystem(Executor executor, WorkerLaunchRules rules) : executor_(std::move(executor)), rules_(rules) {}

  Task<std::unique_ptr<ServiceClient>> accept_client() override {
    // The name admits one instance, so the previous session's client must be released before this
    // call; the session loop does that by ending one session before it starts the next.
    auto pipe = create_pipe_server(executor_, kDesktopPipeName, true);
    co_await wait_for_pipe_client(*pipe);
    co_return std::make_unique<PublicClient>(std::move(pipe));
  }
  std::uint32_t active_console_session() override { return WTSGetActiveConsoleSessionId(); }
  std::unique_ptr<ServiceWorker> launch_worker(const std::string& pipe_name, std::uint32_t session) override {
    // The record owns the pipe before start() runs, so an exception there releases the pipe and
    // any process already created.
    auto worker = std::make_unique<WorkerProcess>(create_pipe_server(executor_, pipe_name, false), session);
    worker->start(pipe_name, rules_);
    return worker;
  }
  Task<> sleep_for(Clock::duration duration) override { co_await qb::sleep_for(duration); }

 private:
  Executor executor_;
  WorkerLaunchRules rules_;
};

}  // namespace

Task<> run_desktop_service(StopReceiver stop, WorkerLaunchRules rules) {
  // Lives in this coroutine's frame, because the loop below keeps a reference to it until it ends.
  WindowsServiceSystem system(co_await asio::this_coro::executor, rules);
  co_await run_desktop_service(std::move(stop), system);
}

void send_secure_attention(HANDLE token, const wchar_t* library, const char* function) {
  // The search is limited to System32, so a library of the same name elsewhere is not picked up.
  // It stays loaded until the function returns, which covers the call through `send`.
  const Library sas(LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (sas.get() == nullptr) throw Error(std::string(kSasUnavailable));
  using SendSas = VOID(WINAPI*)(BOOL);
  const auto send = reinterpret_cast<SendSas>(reinterpret_cast<void*>(GetProcAddress(sas.get(), function)));
  if (send == nullptr) throw Error(std::string(kSasMissing));
  // Impersonation applies to the current thread, so nothing may suspend the task between here and
  // RevertToSelf.
  win32_result(ImpersonateLoggedOnUser(token));
  // FALSE: the caller is a service, not the user at the console.
  send(FALSE);
  win32_result(RevertToSelf());
}

}  // namespace qb::console
