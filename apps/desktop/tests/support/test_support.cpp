/*
 * Makes and removes scratch directories, reads and writes whole files as raw bytes, and on Windows
 * runs a child process with its three standard streams on pipes. run_process first turns the
 * arguments and environment changes into the single command string and the environment block that
 * CreateProcessW takes. It then serves each pipe from its own thread while the calling thread
 * waits for the child, so a full pipe in one direction cannot stall the others.
 */
#include "support/test_support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <thread>

#include "base/wide_string.h"
#endif

namespace qb::test {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("qb-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // create_directory also returns false for a name that already exists, so a collision simply
    // leads to another random name.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when something, such as a file
  // still open, cannot be removed.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  // An empty file sets failbit on `s` here, yet str() still returns the empty string.
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

#ifdef _WIN32
namespace {

std::wstring quote_argument(const std::wstring& arg) {
  // An empty argument has to be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote: there each is doubled and one more escapes
    // the quote, so a\"b becomes "a\\\"b".
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring build_environment(const EnvChanges& changes) {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsW(block);
  auto name_of = [](const std::wstring& e) {
    // The search starts at index 1 because Windows keeps entries such as "=C:=C:\dir", whose names
    // begin with the sign.
    const auto eq = e.find(L'=', 1);
    return e.substr(0, eq);
  };
  for (const auto& change : changes) {
    const std::wstring wide = qb::widen(change);
    const bool remove = !wide.empty() && wide[0] == L'-';
    const std::wstring name = remove ? wide.substr(1) : name_of(wide);
    // Names compare without case, as Windows does, so "Path=x" replaces an inherited "PATH=..."
    // instead of adding a second one.
    std::erase_if(entries, [&](const std::wstring& e) { return _wcsicmp(name_of(e).c_str(), name.c_str()) == 0; });
    if (!remove) entries.push_back(wide);
  }
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

void drain(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::string& input, const EnvChanges& env, unsigned timeout_ms) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  CreatePipe(&in_read, &in_write, &sa, 0);
  CreatePipe(&out_read, &out_write, &sa, 0);
  CreatePipe(&err_read, &err_write, &sa, 0);
  // The parent's ends must not be inherited: a child holding a copy of in_write would never see
  // the end of its own input.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  std::wstring command = quote_argument(exe.wstring());
  for (const auto& a : args) command += L" " + quote_argument(qb::widen(a, false));
  std::wstring environment = build_environment(env);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.wstring().c_str(), command.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &si, &pi)) {
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
  }
  // The parent gives up its copies of the child's ends, since the drain threads stop only once no
  // write end is open.
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(err_write);

  ProcessResult result;
  std::thread out_thread(drain, out_read, &result.out);
  std::thread err_thread(drain, err_read, &result.err);
  std::thread in_thread([&] {
    DWORD written = 0;
    std::size_t offset = 0;
    while (offset < input.size() &&
           WriteFile(in_write, input.data() + offset, static_cast<DWORD>(input.size() - offset), &written, nullptr)) {
      offset += written;
    }
    // Closing the write end is what tells the child that its input is over, also after a failed
    // write.
    CloseHandle(in_write);
  });
  if (WaitForSingleObject(pi.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 0xDEAD);
    // Termination is asynchronous, so this second wait makes sure the exit code read below is
    // final.
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  GetExitCodeProcess(pi.hProcess, &result.exit_code);
  // The threads write into `result` and use the pipe handles, so they must end before either goes
  // away.
  in_thread.join();
  out_thread.join();
  err_thread.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

std::filesystem::path production_exe() { return QB_EXE_PATH; }
std::filesystem::path testserver_exe() { return QB_TESTSERVER_EXE_PATH; }
#endif

}  // namespace qb::test
