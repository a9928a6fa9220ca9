/*
 * Builds errors as one outermost message over a flat list of cause texts, and renders them on one
 * line or over several. Wrapping copies the cause's message, its own causes and its system code,
 * so the new error keeps no link to the wrapped object or its type.
 */
#include "base/error.h"

#include <utility>

namespace qb {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string message, const Error& cause) : message_(std::move(message)), os_code_(cause.os_code_) {
  // Outermost first: wrapping "B" (causes: "C") in "A" stores "B", "C", which full() renders as
  // "A: B: C".
  causes_.reserve(cause.causes_.size() + 1);
  causes_.push_back(cause.message_);
  causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
}

Error::Error(std::string message, std::string cause_text) : message_(std::move(message)) {
  causes_.push_back(std::move(cause_text));
}

Error Error::from_os(std::string message, std::uint32_t os_code) {
  Error error(std::move(message));
  error.os_code_ = os_code;
  return error;
}

std::string Error::full() const {
  std::string out = message_;
  for (const auto& cause : causes_) {
    out += ": ";
    out += cause;
  }
  return out;
}

std::string Error::diagnostic() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  for (const auto& cause : causes_) {
    out += "\n    ";
    out += cause;
  }
  return out;
}

NetworkLost::NetworkLost() : Error("연결 서버와의 통신이 끊겼습니다.") {}

OperatorUnavailable::OperatorUnavailable()
    : Error("상담원 인증이 만료되었거나 이용이 중지되었습니다. 계정을 확인한 뒤 다시 연결하세요.") {}

Error condition_failed(std::string_view expression) {
  std::string text = "Condition failed: `";
  text += expression;
  text += '`';
  return Error(std::move(text));
}

Error comparison_failed(std::string_view expression, std::uint64_t left, std::uint64_t right) {
  return Error(condition_failed(expression).message() + " (" + std::to_string(left) + " vs " + std::to_string(right) + ")");
}

Error error_server_unreachable(const Error& connect_error) {
  return Error("연결 서버에 접속할 수 없습니다. 서버 설정과 실행 여부를 확인하세요.", connect_error);
}

// Call only from inside a catch handler: the bare rethrow ends the process when no exception is
// active. Error and std::bad_alloc derive from std::exception, so their handlers must come before
// the general one.
Error error_from_current_exception() {
  try {
    throw;
  } catch (const Error& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return Error("메모리가 부족합니다.");
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("알 수 없는 오류");
  }
}

}  // namespace qb
