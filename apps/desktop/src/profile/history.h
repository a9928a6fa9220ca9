// The history of support sessions on this PC: one History entry per event of a connection, with a
// free-text note that the operator writes about a session, kept in the profile file
// "history.json" in order of appending, oldest first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "profile/contacts.h"

namespace qb::profile {

struct History {
  std::string session;   // the support session's identifier
  std::string time;      // local time, "YYYY-MM-DD hh:mm:ss"
  std::string server;    // signaling server address of the connection
  std::string address;   // the remote PC's access code or fixed PC ID
  std::string computer;  // the remote PC's name
  std::string agent;     // the support agent's text
  std::string event;     // what happened (opaque to the store)
  std::string note;      // the operator's note; left out of the file when empty
  bool operator==(const History&) const = default;
};

// The record "History": seven required keys from "session" to "event", "note" defaulting to
// the empty text (null refused); an array of up to eight values in field order is read as well.
extern const JsonRecord<History> kHistoryRecord;

// The newest entries that the history keeps.
inline constexpr std::size_t kHistoryLimit = 2000;

// Reads "history.json" in `dir`; a missing file is the empty list. Takes no lock: callers hold the
// profile lock. A damaged file throws the JSON reader's error.
std::vector<History> read_history(const std::filesystem::path& dir);
// Reads the text of a history file.
std::vector<History> parse_history(std::string_view text);

// The bytes of "history.json": compact, keys in field order, "note" only when not empty.
std::string write_history(const std::vector<History>& entries);

// The list, read under the profile lock.
std::vector<History> load_history();

// Appends `entry` under the profile lock and drops the oldest entries beyond kHistoryLimit. A file
// that does not read fails the append and is left as it is.
void append_history_entry(const History& entry);

// Sets the note of the first entry whose server, address and session equal the target's, when
// its current note is `expected_old` or already `new_note`. Throws "보관 기간이 지난 상담입니다."
// when no entry matches and "다른 창에서 이 메모를 수정했습니다. 작성 내용을 복사한 뒤 이력에서
// 확인하세요." (nothing written) when another editor changed the note meanwhile.
void save_history_note(const NoteTarget& target, std::string_view expected_old, std::string_view new_note);

}  // namespace qb::profile
