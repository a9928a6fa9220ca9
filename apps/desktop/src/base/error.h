// The program's one error type: a user-facing (Korean) message with an optional chain of causes.
// Errors are thrown; callers catch where a failure becomes a status text, a peer message or an exit code.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class Error : public std::exception {
 public:
  // A plain message.
  explicit Error(std::string message);
  // A message (the context) over another error, which becomes the first entry of the cause chain.
  Error(std::string message, const Error& cause);
  // A message over a cause that is only known by its text (a system or library description).
  Error(std::string message, std::string cause_text);
  // A failure that the operating system reported: its description (with the code in the text,
  // as the system renders it) and the code itself.
  static Error from_os(std::string message, std::uint32_t os_code);

  // Short rendering: the outermost message only.
  const std::string& message() const noexcept { return message_; }
  // The causes, outermost first.
  const std::vector<std::string>& causes() const noexcept { return causes_; }
  // Full rendering: the message and each cause, joined by ": ".
  std::string full() const;
  // Diagnostic rendering: the message, then the cause chain on further lines.
  std::string diagnostic() const;
  // The operating system's code of this failure, or of the first of its causes that had one;
  // code that reacts to a particular failure tests this, never the message text.
  std::optional<std::uint32_t> os_code() const noexcept { return os_code_; }
  // The debug form: a kind's name, or the message for a plain error.
  virtual std::string debug() const { return message_; }

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::vector<std::string> causes_;
  std::optional<std::uint32_t> os_code_;
};

// The signaling server has gone silent or dropped the connection. Thrown bare, never wrapped,
// so that `catch (const NetworkLost&)` finds it.
class NetworkLost final : public Error {
 public:
  NetworkLost();
  std::string debug() const override { return "NetworkLost"; }
};

// The server no longer accepts the operator's login (HTTP 401 on join). Thrown bare as well.
class OperatorUnavailable final : public Error {
 public:
  OperatorUnavailable();
  std::string debug() const override { return "OperatorUnavailable"; }
};

// "Condition failed: `expr`": a condition that must hold; fails the operation, not the process.
Error condition_failed(std::string_view expression);

// Throws condition_failed(expression) unless `ok`.
inline void ensure(bool ok, std::string_view expression) {
  if (!ok) throw condition_failed(expression);
}

// "Condition failed: `expr` (left vs right)": a failed comparison of two numbers, with both.
Error comparison_failed(std::string_view expression, std::uint64_t left, std::uint64_t right);

// "연결 서버에 접속할 수 없습니다. ..." over the WebSocket client's connect error.
Error error_server_unreachable(const Error& connect_error);

// Wraps any exception as an Error: an Error stays as it is (kinds keep their type only when
// rethrown as themselves; use this where a plain Error is wanted), anything else becomes a
// plain message with the exception's text.
Error error_from_current_exception();

}  // namespace qb
