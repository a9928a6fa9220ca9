// Start-up of the real executables under Wine: roles, refusals and exit codes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "main/console_reader.h"
#include "support/test_support.h"

namespace qb::main {
namespace {

using qb::test::run_process;

// The rows compare the whole of standard error, so the final newline is part of the expected text.
const std::string kRefusal =
    "Error: QBM_SERVER requires a test-server build. Refusing to start a test on the production server.\n";
const std::string kPipePrefix = R"(\\.\pipe\Quillbeam.Desktop.)";
// An ordinary literal, so each backslash of the printed condition is doubled here.
const std::string kPipeCondition =
    "Error: Condition failed: `name.starts_with(r\"\\\\.\\pipe\\Quillbeam.Desktop.\") && name.len() < 100`\n";

// A copy of the production executable under another file name.
class RenamedExe {
 public:
  explicit RenamedExe(const std::string& name) : path_(dir_.path() / name) {
    std::filesystem::copy_file(qb::test::production_exe(), path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Must stay declared before path_: members are initialised in declaration order, and path_ is
  // built from this directory.
  qb::test::TempDir dir_;
  std::filesystem::path path_;
};

struct Row {
  const char* what;
  std::vector<std::string> args;
  // NAME=value sets a variable and a leading minus removes it. Setting an empty value is not the
  // same as removing: the rows below expect an empty QBM_SERVER to be refused.
  qb::test::EnvChanges env;
  unsigned long exit_code;
  std::string err;
};

// Uses EXPECT checks, so a failing row does not hide the ones after it; the row's description
// identifies it in the output.
void expect_rows(const std::filesystem::path& exe, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    const auto result = run_process(exe, row.args, {}, row.env);
    EXPECT_EQ(result.exit_code, row.exit_code) << row.what << "\n" << result.err;
    EXPECT_EQ(result.err, row.err) << row.what;
  }
}

TEST(StartupWinTest, ModeDispatcherRefusalsOfTheProductionExecutable) {
  // Rows that are wrong in two ways pin the order of the checks: bogus together with an empty
  // QBM_SERVER must give the refusal, not the unknown mode. Rows expecting another error remove
  // QBM_SERVER, so a value inherited from the shell running the tests cannot change their outcome.
  expect_rows(qb::test::production_exe(),
              {
                  {"unknown word", {"bogus"}, {"-QBM_SERVER"}, 1, "Error: Unknown mode\n"},
                  {"mode words are case-sensitive", {"Host"}, {"-QBM_SERVER"}, 1, "Error: Unknown mode\n"},
                  {"service flags mean nothing on another file name", {"--desktop-service"}, {"-QBM_SERVER"}, 1,
                   "Error: Unknown mode\n"},
                  {"QBM_SERVER refuses a console mode", {"host"}, {"QBM_SERVER=ws://127.0.0.1:9"}, 1, kRefusal},
                  {"an empty QBM_SERVER refuses too", {"join", "12345678"}, {"QBM_SERVER="}, 1, kRefusal},
                  {"the refusal comes before the mode word", {"bogus"}, {"QBM_SERVER="}, 1, kRefusal},
                  {"and before the service flags", {"--desktop-worker", kPipePrefix}, {"QBM_SERVER="}, 1, kRefusal},
                  {"the runtime's worker variable must be a count", {"host"},
                   {"-QBM_SERVER", "QB_WORKER_THREADS=many"}, 1,
                   "Error: QB_WORKER_THREADS must be a positive integer, got \"many\"\n"},
              });
}

TEST(StartupWinTest, TestServerBuildTakesQbmServerThroughTheAddressRule) {
  expect_rows(qb::test::testserver_exe(),
              {
                  {"unknown word is not refused for QBM_SERVER", {"bogus"}, {"QBM_SERVER=ws://127.0.0.1:9"}, 1,
                   "Error: Unknown mode\n"},
                  {"an address the rule refuses", {"host"}, {"QBM_SERVER=ws://192.168.0.10:8443"}, 1,
                   "Error: 외부 서버에는 wss:// 주소가 필요합니다.\n"},
                  {"an address with a path", {"fixture"}, {"QBM_SERVER=wss://signal.example.kr/v1"}, 1,
                   "Error: 경로와 인증 정보가 없는 서버 주소를 입력하세요.\n"},
              });
}

TEST(StartupWinTest, InstalledHostIsRecognisedByFileNameIgnoringAsciiCase) {
  // The worker flag with no pipe name tells the installed host (its own error) from any other
  // executable ("Unknown mode").
  const std::pair<const char*, std::string> names[] = {
      {"quillbeamhost.exe", "Error: 화면 서비스 경로가 없습니다.\n"},
      {"QuillbeamHost.EXE", "Error: 화면 서비스 경로가 없습니다.\n"},
      {"quillbeamhost2.exe", "Error: Unknown mode\n"},
      {"quillbeam host.exe", "Error: Unknown mode\n"},
  };
  // Both outcomes exit with 1, so only the message shows whether the name was recognised. An added
  // digit or a space is enough to break the match.
  for (const auto& [name, err] : names) {
    RenamedExe exe(name);
    const auto result = run_process(exe.path(), {"--desktop-worker"}, {}, {"-QBM_SERVER"});
    EXPECT_EQ(result.exit_code, 1u) << name;
    EXPECT_EQ(result.err, err) << name;
  }
}

TEST(StartupWinTest, WorkerPipeNameBounds) {
  RenamedExe exe("QuillbeamHost.exe");
  // The prefix is 27 bytes long, so 72 letters are added to reach 99, the longest accepted length.
  // One more letter gives the shortest refused one.
  const std::string at_99 = kPipePrefix + std::string(99 - kPipePrefix.size(), 'a');
  const std::string at_100 = at_99 + "a";
  // 27 and 99 bytes start the worker, which then fails to open a pipe nobody serves.
  for (const std::string& name : {kPipePrefix, at_99}) {
    const auto result = run_process(exe.path(), {"--desktop-worker", name});
    EXPECT_EQ(result.exit_code, 1u) << name.size();
    EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
    EXPECT_NE(result.err, kPipeCondition) << name.size() << " bytes must pass the check";
    // Windows error 2 means file not found, which shows that the worker got past the name check
    // and tried to open the pipe.
    EXPECT_NE(result.err.find("(os error 2)"), std::string::npos) << result.err;
  }
  // The second name is short enough but has another prefix. Both halves of the condition share one
  // message.
  for (const std::string& name : {at_100, std::string(R"(\\.\pipe\Other.Desktop.x)")}) {
    const auto result = run_process(exe.path(), {"--desktop-worker", name});
    EXPECT_EQ(result.exit_code, 1u);
    EXPECT_EQ(result.err, kPipeCondition) << name;
  }
}

TEST(StartupWinTest, InstalledHostServicesAndCloseRequestOutsideTheServiceManager) {
  RenamedExe exe("quillbeamhost.exe");
  // A service process can connect to the service manager only when the manager started it, so a
  // plain launch with either flag has to end with this error.
  for (const char* flag : {"--desktop-service", "--boot-service"}) {
    const auto result = run_process(exe.path(), {flag});
    EXPECT_EQ(result.exit_code, 1u) << flag;
    EXPECT_EQ(result.err, "Error: Windows 서비스 관리자에서 시작해야 합니다.\n") << flag;
  }
  // No installed-host window is open: the close request succeeds at once.
  const auto closed = run_process(exe.path(), {"--close-for-install"}, {}, {}, 5000);
  EXPECT_EQ(closed.exit_code, 0u);
  EXPECT_EQ(closed.err, "");
}

TEST(ConsoleReaderWinTest, StandardInputLinesThenExitAtTheEndOfInput) {
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  // Kept so that the process-wide standard input can be put back before the checks; other tests
  // share this process.
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, read_end);
  const std::string input = "list\r\napprove 1a\n";
  DWORD written = 0;
  WriteFile(write_end, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  // The reader below runs on this same thread. With a write handle still open it would wait for
  // more input and never return.
  CloseHandle(write_end);  // end of input

  auto [tx, rx] = new_session_queue();
  // The test relies on this call returning only once the input has ended, because try_recv below
  // does not wait for late entries.
  read_console_commands(std::move(tx));
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(read_end);

  std::vector<std::string> lines;
  while (auto e = rx.try_recv()) lines.push_back(std::get<call::event::Command>(*e).line);
  // The carriage return of the first line is stripped along with the newline. The input holds no
  // exit line; the reader adds it when the input ends.
  EXPECT_EQ(lines, (std::vector<std::string>{"list", "approve 1a", "exit"}));
}

}  // namespace
}  // namespace qb::main
