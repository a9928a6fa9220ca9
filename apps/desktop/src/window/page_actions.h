// The pure parts of the window's page actions: reading the target field, the save name a peer may
// suggest, the ids the address book handles and the checks made before a session or a password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::window {

// The target typed in 122: trimmed; a fixed PC ID ("D-" or "d-") is kept as it is, anything else
// loses every white space and a "1234-5678" form its hyphen.
std::string read_target_id(std::string_view text);

// True for an 8-digit access code or "D-" and 24 hexadecimal digits.
bool is_connect_target(std::string_view target);

// The error text for a target that is neither.
std::string_view target_error(bool fixed_id_mode);

// The name a peer offered for a single file, as the save dialog's suggestion, or none when the
// name is not a usable Windows file name (empty, ".", "..", control or reserved characters, a
// device name such as "CON" or "com1.txt", a trailing blank or dot).
std::optional<std::string> suggested_save_name(std::string_view offered);

// What the participant's flags say about the session page's two request buttons.
struct ParticipantFlags {
  bool join_requested = false;
  bool first_frame_wait = false;
  bool control_requested = false;
  bool in_control = false;
  bool can_take_over = false;
};

// The command word of 136 (approve, grant or ask for control) or 137 (reject, cancel or take
// control back) for the selected participant (none without a selection), or empty for nothing.
std::string_view participant_command(std::uint32_t id, bool hosting, const std::optional<ParticipantFlags>& row);

// The session queue's text for a command word: the word, a blank and the selected participant.
std::string command_line(std::string_view word, const std::optional<std::string>& participant);

// True for the controls whose clicks the address book handles.
bool is_book_command_id(std::uint32_t id);

// Throws Error("비밀번호를 12자 이상 입력하세요.") for fewer than 12 characters or only white space,
// Error("비밀번호가 서로 다릅니다.") when the repetition differs byte for byte.
void check_new_password(std::string_view password, std::string_view repeated);

// Milliseconds until a login that expires at `expires_ms` (Unix milliseconds), for timer 2:
// at least 1, at most the largest 32-bit signed value.
std::uint32_t login_timer_delay(std::int64_t expires_ms, std::int64_t now_ms);

// The access code kept in phone.bin (["<PC ID>","<8 digits>"]) when it belongs to `pc_id`.
std::optional<std::string> reused_access_code(std::string_view phone_bin, std::string_view pc_id);

}  // namespace qb::window
