// Helpers shared by the test executables: temporary folders and, in the Windows tree, running
// the real executables as child processes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qb::test {

// A fresh, empty directory removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

#ifdef _WIN32
// What a finished child process left behind.
struct ProcessResult {
  unsigned long exit_code = 0;
  std::string out;
  std::string err;
};

// Extra environment entries for a child ("NAME=value"; "NAME=" with nothing after the sign
// sets an empty value; "-NAME" removes the variable).
using EnvChanges = std::vector<std::string>;

// Runs `exe` with `args`, feeding `input` to its standard input and collecting its outputs;
// waits at most `timeout_ms` and kills the child when it takes longer (exit code 0xDEAD).
ProcessResult run_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::string& input = {}, const EnvChanges& env = {},
                          unsigned timeout_ms = 30000);

// The built production and test-server executables.
std::filesystem::path production_exe();
std::filesystem::path testserver_exe();
#endif

}  // namespace qb::test
