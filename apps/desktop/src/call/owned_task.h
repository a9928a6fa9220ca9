// A task the session started and answers for: dropping or replacing the owner aborts the task,
// so a peer's record cannot go while a task still works for it.
#pragma once

#include <utility>

#include "base/runtime.h"

namespace qb::call {

class OwnedTask {
 public:
  OwnedTask() = default;
  explicit OwnedTask(TaskHandle handle) : handle_(std::move(handle)) {}
  OwnedTask(OwnedTask&& other) noexcept : handle_(std::exchange(other.handle_, TaskHandle())) {}
  OwnedTask& operator=(OwnedTask&& other) noexcept {
    if (this != &other) {
      handle_.abort();
      handle_ = std::exchange(other.handle_, TaskHandle());
    }
    return *this;
  }
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;
  ~OwnedTask() { handle_.abort(); }

  // Aborts the task (harmless once it has finished) and owns nothing afterwards.
  void reset() { *this = OwnedTask(); }
  const TaskHandle& handle() const { return handle_; }
  // True while a task is owned, finished or not.
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  TaskHandle handle_;
};

}  // namespace qb::call
