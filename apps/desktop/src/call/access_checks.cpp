/*
 * Builds the access state a connection starts with and holds the small checks that the challenge
 * code runs on codes, PC IDs and times. None of them reads the clock: the caller passes `now`, so
 * one instant can serve both the pruning of failures and the proof's deadline.
 */
#include "call/access_state.h"

#include "base/crypto.h"
#include "base/hex.h"

namespace qb::call {

AccessState new_access_state(std::optional<profile::Password> verifier, SecretString typed_password,
                             std::optional<profile::Password> saved_key, bool remember_key) {
  AccessState state;
  state.typed_password = std::move(typed_password);
  state.verifier = std::move(verifier);
  state.saved_key = std::move(saved_key);
  state.remember_key = remember_key;
  return state;
}

bool is_access_code(std::optional<std::string_view> text) {
  if (!text || text->size() != 8) return false;
  for (char c : *text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> as_access_code(std::optional<std::string_view> text) {
  if (!is_access_code(text)) return std::nullopt;
  return std::string(*text);
}

namespace {

bool fixed_pc_id_form(std::string_view text, bool upper_allowed) {
  // "D-" plus 24 digits makes 26 characters. The length is settled before the loop, so substr(2)
  // covers exactly the digits.
  if (text.size() < 2 || text[0] != 'D' || text[1] != '-' || text.size() != 26) return false;
  for (char c : text.substr(2)) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = upper_allowed && c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> is_fixed_pc_id(std::optional<std::string_view> text) {
  if (!text || !fixed_pc_id_form(*text, false)) return std::nullopt;
  return std::string(*text);
}

bool is_fixed_pc_id_any_case(std::string_view text) { return fixed_pc_id_form(text, true); }

void prune_attempt_window(std::deque<Clock::time_point>& window, Clock::time_point now) {
  std::erase_if(window, [now](Clock::time_point at) {
    // duration_cast truncates: a failure 59.9 s old counts as 59 and stays, one of 60.0 s goes.
    return at <= now && std::chrono::duration_cast<std::chrono::seconds>(now - at) >= kFailureWindow;
  });
}

bool proof_in_time(Clock::time_point issued, Clock::time_point now) {
  if (issued > now) return true;
  // By the same truncation an answer after 29.9 s is in time and one after 30.0 s is late.
  return std::chrono::duration_cast<std::chrono::seconds>(now - issued) < kProofAnswerTime;
}

}  // namespace qb::call
