// A child process started by a test: the real server executable, coturn and its client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qb::signal::test {

class Child {
 public:
  // Starts `exe` with `args`; standard output and error go to the given files, standard input
  // gets `input` (then end of file). Throws std::runtime_error when it cannot start.
  Child(const std::string& exe, const std::vector<std::string>& args, const std::filesystem::path& out,
        const std::filesystem::path& err, const std::string& input = {});
  // Kills the child (SIGKILL) if it still runs, and reaps it.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig);
  // The exit status once the child ends (128 + n for signal n); nullopt after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Waits until `file` holds a line containing `needle`; returns that line, or nullopt.
std::optional<std::string> wait_for_line(const std::filesystem::path& file, const std::string& needle,
                                         std::chrono::milliseconds limit);

}  // namespace qb::signal::test
