/*
 * Starts a program with its standard streams redirected, feeds it a fixed input, then polls for
 * its end or for a line in an output file. The exit status is stored once the process is reaped,
 * and every later kill or wait looks at it first, because the system may reuse the process id
 * after that.
 */
#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qb::signal::test {

Child::Child(const std::string& exe, const std::vector<std::string>& args, const std::filesystem::path& out,
             const std::filesystem::path& err, const std::string& input) {
  int pipe_fds[2];
  // Both ends close on exec, so the child keeps only the copy on its standard input. With an
  // inherited write end it would never see end of file.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into `all`, which must not grow or go away before the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  if (rc != 0) {
    close(pipe_fds[1]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + exe);
  }
  std::size_t written = 0;
  // A pipe may take only part of the data, so each round resumes at `written`.
  while (written < input.size()) {
    ssize_t n = write(pipe_fds[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(pipe_fds[1]);
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
}

void Child::signal(int sig) {
  // The guard matters: kill with -1 would address every process the user may signal.
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      // Exit code 3 is stored as 3; death by SIGKILL (9) as 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<std::string> wait_for_line(const std::filesystem::path& file, const std::string& needle,
                                         std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Reopening reads from the first line each round, so a file that does not exist yet simply
    // yields no lines.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(needle) != std::string::npos) return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace qb::signal::test
