/*
 * Turns what the user typed or selected into checked values and command words, without touching
 * the window. A target goes through read_target_id to be normalized and then is_connect_target to
 * be accepted or refused. The functions share no state: they work on their arguments alone, and
 * report bad input as an empty result, false or a thrown Error, depending on the function.
 */
#include "window/page_actions.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/white_space.h"
#include "base/wide_string.h"
#include "files/batch_manifest.h"

namespace qb::window {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_access_code(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), is_digit);
}

}  // namespace

std::string read_target_id(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.starts_with("D-") || trimmed.starts_with("d-")) return std::string(trimmed);
  std::u32string kept;
  // Text that is not valid UTF-8 skips the conversion and leaves an empty result, which
  // is_connect_target refuses.
  if (is_valid_utf8(trimmed)) {
    for (char32_t c : utf8_to_utf32(trimmed)) {
      if (!is_white_space(c)) kept.push_back(c);
    }
  }
  std::string result = utf32_to_utf8(kept);
  // The hyphen goes only when the other eight characters are all digits: "1234-5678" becomes
  // "12345678", while "1234-567a" stays whole and is refused later.
  if (result.size() == 9 && result[4] == '-' && is_access_code(result.substr(0, 4) + result.substr(5))) {
    result.erase(4, 1);
  }
  return result;
}

bool is_connect_target(std::string_view target) {
  if (is_access_code(target)) return true;
  // 26 characters are the two of "D-" plus 24 hexadecimal digits. The prefix must be a capital D
  // here.
  return target.size() == 26 && target.starts_with("D-") &&
         std::all_of(target.begin() + 2, target.end(), is_hex);
}

std::string_view target_error(bool fixed_id_mode) {
  return fixed_id_mode ? "고정 PC ID를 확인하세요. D-로 시작하는 전체 ID를 입력합니다."
                       : "고객의 8자리 접속 코드를 확인하세요.";
}

std::optional<std::string> suggested_save_name(std::string_view offered) {
  // A batch entry's component rules are the ones Windows needs of a file name; a separator would
  // make the name a path.
  if (offered.find('/') != std::string_view::npos) return std::nullopt;
  try {
    files::validate_entry_path(offered);
  } catch (const Error&) {
    return std::nullopt;
  }
  return std::string(offered);
}

std::string_view participant_command(std::uint32_t id, bool hosting, const std::optional<ParticipantFlags>& row) {
  if (id == 136) {
    // The order ranks the flags: a join request wins over a control request, here and for 137, so
    // the two buttons answer the same question. It is tested before `hosting`.
    if (row && row->join_requested) return "approve";
    if (!hosting) return "request";
    if (row && (row->control_requested || (row->can_take_over && !row->in_control))) return "control";
    return "";
  }
  if (id == 137) {
    if (row && row->first_frame_wait) return "cancel-connect";
    if (row && row->join_requested) return "reject";
    if (row && row->control_requested) return "deny-control";
    // Also the answer without a selection; command_line then yields "revoke " with nothing after
    // the blank.
    return "revoke";
  }
  return "";
}

std::string command_line(std::string_view word, const std::optional<std::string>& participant) {
  return std::string(word) + " " + participant.value_or("");
}

bool is_book_command_id(std::uint32_t id) {
  switch (id) {
    case 160: case 164: case 231: case 232: case 233: case 263: case 264: case 265: case 266:
      return true;
    default:
      // Ten ids per slot, with the last digit as the control's role: 322 and 323 pass, 326 does
      // not.
      return id >= 300 && id <= 369 && id % 10 <= 5;
  }
}

void check_new_password(std::string_view password, std::string_view repeated) {
  const bool valid = is_valid_utf8(password);
  // Validity is tested first so that counting runs only on valid UTF-8. The count is in code
  // points, not bytes: four Hangul syllables take 12 bytes but count as 4 and are refused.
  if (!valid || count_scalars(password) < 12 || trim_white_space(password).empty()) {
    throw Error("비밀번호를 12자 이상 입력하세요.");
  }
  if (password != repeated) throw Error("비밀번호가 서로 다릅니다.");
}

std::uint32_t login_timer_delay(std::int64_t expires_ms, std::int64_t now_ms) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (expires_ms <= now_ms) return 1;
  const std::int64_t left = expires_ms - now_ms;
  // The cap is about 24.8 days, so for a login that lasts longer the timer fires before the
  // expiry.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, kMax));
}

std::optional<std::string> reused_access_code(std::string_view phone_bin, std::string_view pc_id) {
  // With exceptions off, a parse failure gives a discarded value, which is not an array and so
  // ends in the next check.
  const nlohmann::json value = nlohmann::json::parse(phone_bin, nullptr, false);
  if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return std::nullopt;
  const std::string& id = value[0].get_ref<const std::string&>();
  const std::string& code = value[1].get_ref<const std::string&>();
  if (id != pc_id || !is_access_code(code)) return std::nullopt;
  return code;
}

}  // namespace qb::window
