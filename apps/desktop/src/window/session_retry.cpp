/*
 * Decides after each attempt whether the session goes on, keeping the delay and the operator's
 * reconnect window between calls. The caller waits for the returned delay and then reports it
 * through after_wait.
 */
#include "window/session_retry.h"

#include <algorithm>

namespace qb::window {

RetryDecision SessionRetry::end_with(const AttemptEnd& end) const {
  RetryDecision decision;
  decision.text = end.error == AttemptError::none ? stopped_text() : end.error_text;
  return decision;
}

RetryDecision SessionRetry::after_attempt(const AttemptEnd& end) {
  if (end.reconnect_target) reconnect_target_ = end.reconnect_target;
  if (end.stopped) return end_with(end);
  RetryDecision decision;
  if (!hosting_) {
    const bool failed = end.error != AttemptError::none;
    if (end.error == AttemptError::operator_unavailable) return end_with(end);
    // Only a lost network opens the window; once open, other failures qualify too while no code
    // has arrived.
    const bool qualifies = end.error == AttemptError::network_lost || (window_start_ && end.code_empty && failed);
    if (!qualifies || !failed || !reconnect_target_) return end_with(end);
    // An attempt that reached viewing starts the 40 seconds anew.
    if (end.any_viewing || !window_start_) window_start_ = end.now;
    if (end.now - *window_start_ > std::chrono::seconds(40)) return end_with(end);
    // Set again each time, which cancels the doubling for the operator.
    delay_seconds_ = 3;
    decision.target = reconnect_target_;
  }
  decision.retry = true;
  decision.delay = std::chrono::seconds(delay_seconds_);
  const std::string message = end.error == AttemptError::none ? "서버 연결이 끊겼습니다." : end.error_text;
  decision.text = message + " " + std::to_string(delay_seconds_) + "초 후 다시 연결합니다.";
  return decision;
}

// For the host: 5, 10, 20, 40, then 60 instead of 80.
void SessionRetry::after_wait() { delay_seconds_ = std::min<std::uint64_t>(delay_seconds_ * 2, 60); }

}  // namespace qb::window
