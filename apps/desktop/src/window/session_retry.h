// When a connection of the window's session ends: connect again after a pause, or end the session.
// The host retries without end, 5 s and then twice as long each time up to 60 s; the operator
// retries every 3 s while its reconnect window of 40 s has not run out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qb::window {

enum class AttemptError : std::uint8_t { none, network_lost, operator_unavailable, other };

// How one connection attempt ended, with what the session's last snapshot said.
struct AttemptEnd {
  AttemptError error = AttemptError::none;
  std::string error_text{};  // the Error's text, when there is one
  bool stopped = false;    // the stop signal is set
  bool code_empty = true;  // the last snapshot had no access code
  bool any_viewing = false;
  std::optional<std::string> reconnect_target{};  // kept from earlier attempts when absent
  std::chrono::steady_clock::time_point now{};
};

struct RetryDecision {
  bool retry = false;
  std::chrono::seconds delay{0};  // retry: the wait before the next attempt
  std::string text;               // retry: the notice to publish; end: the session's end text
  std::optional<std::string> target;  // retry: the target of the next attempt, when it changes
};

class SessionRetry {
 public:
  explicit SessionRetry(bool hosting) : hosting_(hosting) {}

  // Decides after an attempt; the stop signal is checked by the caller before the first one.
  RetryDecision after_attempt(const AttemptEnd& end);

  // The wait of a retry has run out: the next wait doubles, at most 60 s.
  void after_wait();

  // The end text when the session stops during a wait, or before an attempt.
  static std::string stopped_text() { return "지원이 종료되었습니다."; }

 private:
  RetryDecision end_with(const AttemptEnd& end) const;

  bool hosting_;
  std::uint64_t delay_seconds_ = 5;
  std::optional<std::chrono::steady_clock::time_point> window_start_;
  std::optional<std::string> reconnect_target_;
};

}  // namespace qb::window
