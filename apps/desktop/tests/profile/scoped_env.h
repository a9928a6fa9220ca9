// Sets an environment variable for the life of a test and restores it afterwards.
#pragma once

#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "base/wide_string.h"
#else
#include <cstdlib>
#endif

#include "base/environment.h"

namespace qb::test {

class ScopedEnv {
 public:
  // `value` nullopt removes the variable.
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(qb::environment_variable(name_)) {
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(qb::widen(name_).c_str(), value ? qb::widen(*value).c_str() : nullptr);
#else
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qb::test
