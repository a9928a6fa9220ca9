// The host's and operator's side of the device-password challenge: the state a session keeps
// about failed proofs and keys (a peer's open challenge is kept with the peer), and the small
// checks on codes, PC IDs and proofs.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "base/secret.h"
#include "profile/password.h"
#include "profile/password_proof.h"

namespace qb::call {

// The proof form is shared with the installed host's boot registration.
using profile::kProofTag;
using profile::make_proof;
using profile::proof_message;
using profile::verify_proof;

// How long a challenge may be answered, the window of failed proofs and its limit.
inline constexpr std::chrono::seconds kProofAnswerTime{30};
inline constexpr std::chrono::seconds kFailureWindow{60};
inline constexpr std::size_t kFailureLimit = 5;

// One open challenge of the host.
struct Challenge {
  std::string name;     // the operator's cleaned display name from the request
  std::string message;  // the bytes the proof must cover
  Clock::time_point issued;
};

struct AccessState {
  SecretString typed_password;                   // operator: the password typed for this PC
  std::deque<Clock::time_point> failures;        // host: instants of failed proofs, oldest first
  std::optional<profile::Password> saved_key;    // operator: a key remembered with the contact
  bool remember_key = false;                     // operator: keep the derived key after a proof
  std::optional<profile::Password> key_to_save;  // operator: the key waiting to be saved
  std::optional<profile::Password> verifier;     // host: this PC's device-password record
};

// The state a connection starts with: the host's verifier (its device password or the boot
// enrollment's), and for an operator the typed password, a remembered key and whether to keep
// the derived key.
AccessState new_access_state(std::optional<profile::Password> verifier, SecretString typed_password,
                             std::optional<profile::Password> saved_key = std::nullopt, bool remember_key = false);

// True for exactly 8 ASCII digits.
bool is_access_code(std::optional<std::string_view> text);
// The text itself when it is an access code.
std::optional<std::string> as_access_code(std::optional<std::string_view> text);
// The text itself when it is "D-" and 24 lowercase hexadecimal digits.
std::optional<std::string> is_fixed_pc_id(std::optional<std::string_view> text);
// True for a fixed PC ID whose digits may be in either letter case (the snapshot's rule).
bool is_fixed_pc_id_any_case(std::string_view text);

// Drops the failed attempts that are 60 or more whole seconds old; an instant later than `now`
// stays.
void prune_attempt_window(std::deque<Clock::time_point>& window, Clock::time_point now);

// True while fewer than 30 whole seconds have passed since `issued` (an issue time later than
// `now` counts as just issued).
bool proof_in_time(Clock::time_point issued, Clock::time_point now);

}  // namespace qb::call
