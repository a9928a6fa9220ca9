// This test executable started again as a helper process with a role of its own: several processes
// contending for the same profile files, or a writer killed at a random moment.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_string.h"

namespace qb::test {

// A running child; killed and reaped when the object goes away.
class ChildProcess {
 public:
  // Starts this executable with "--qb-helper", `role` and `args`; it inherits the environment.
  static ChildProcess start_helper(const std::string& role, const std::vector<std::string>& args) {
    wchar_t self[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (n == 0 || n == std::size(self)) throw std::runtime_error("GetModuleFileNameW failed");
    std::wstring command = L"\"" + std::wstring(self, n) + L"\" --qb-helper " + qb::widen(role);
    for (const auto& a : args) command += L" \"" + qb::widen(a) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    }
    CloseHandle(pi.hThread);
    return ChildProcess(pi.hProcess);
  }

  ChildProcess(ChildProcess&& other) noexcept : process_(other.process_) { other.process_ = nullptr; }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (process_) {
      if (!wait(0)) kill();
      CloseHandle(process_);
    }
  }

  // True when the child has ended within `ms`.
  bool wait(DWORD ms) { return WaitForSingleObject(process_, ms) == WAIT_OBJECT_0; }
  DWORD exit_code() {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  // Ends the child at once, wherever it is, and waits until it is gone.
  void kill() {
    TerminateProcess(process_, 0xDEAD);
    WaitForSingleObject(process_, INFINITE);
  }

 private:
  explicit ChildProcess(HANDLE process) : process_(process) {}
  HANDLE process_;
};

// Waits (bounded) until `path` exists; false when it did not appear in time.
inline bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Creates an empty marker file (plain Win32 calls, nothing of the code under test).
inline void touch(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

using HelperRole = std::function<int(const std::vector<std::string>& args)>;

// When this process was started by start_helper for one of `roles`, runs it and ends the process
// with its result; otherwise returns false and the tests run. Call it from a static initializer, before
// GoogleTest looks at the command line.
inline bool run_helper_role_if_asked(const std::map<std::string, HelperRole>& roles) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return false;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(qb::narrow(argv[i]));
  LocalFree(argv);
  if (args.size() < 3 || args[1] != "--qb-helper") return false;
  // Several test files of one executable register roles; each answers only for its own.
  const auto role = roles.find(args[2]);
  if (role == roles.end()) return false;
  int code = 0;
  try {
    code = role->second(std::vector<std::string>(args.begin() + 3, args.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "helper %s: %s\n", args[2].c_str(), e.what());
    code = 3;
  }
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace qb::test
