/*
 * Stores the session history as one JSON array that each operation reads whole and each edit
 * rewrites whole. Loading, appending and note saving take the profile lock first and then use the
 * lock-free read_history, with the field table driving both parsing and writing. An edit that
 * throws while reading or checking never reaches the write, so the old file stays.
 */
#include "profile/history.h"

#include <algorithm>

#include "base/error.h"
#include "base/json_writer.h"
#include "base/utf8_path.h"
#include "profile/atomic_file.h"
#include "profile/file_lock.h"
#include "profile/profile_dir.h"

namespace qb::profile {
namespace {

// `key` names both the struct member and the JSON key, so renaming a member changes the file
// format.
#define QB_HISTORY_TEXT_FIELD(key, presence)                                                      \
  JsonField<History> {                                                                           \
    #key, presence, [](JsonReader& in, History& h) { h.key = in.read_string(); },                \
        [](JsonWriter& out, const History& h) { out.string(h.key); }                             \
  }

// Table order is the order of keys in the file and of values in the array form, so moving a row
// changes how arrays are read.
constexpr JsonField<History> kHistoryFields[] = {
    QB_HISTORY_TEXT_FIELD(session, FieldPresence::required),
    QB_HISTORY_TEXT_FIELD(time, FieldPresence::required),
    QB_HISTORY_TEXT_FIELD(server, FieldPresence::required),
    QB_HISTORY_TEXT_FIELD(address, FieldPresence::required),
    QB_HISTORY_TEXT_FIELD(computer, FieldPresence::required),
    QB_HISTORY_TEXT_FIELD(agent, FieldPresence::required),
    QB_HISTORY_TEXT_FIELD(event, FieldPresence::required),
    {"note", FieldPresence::defaulted, [](JsonReader& in, History& h) { h.note = in.read_string(); },
     [](JsonWriter& out, const History& h) { out.string(h.note); }, [](const History& h) { return h.note.empty(); }},
};

#undef QB_HISTORY_TEXT_FIELD

std::filesystem::path history_path(const std::filesystem::path& dir) { return dir / path_from_utf8(kHistoryFile); }

}  // namespace

const JsonRecord<History> kHistoryRecord{"History", kHistoryFields};

std::vector<History> parse_history(std::string_view text) {
  return read_json_text(text, [](JsonReader& in) {
    return in.read_vector([](JsonReader& in) { return in.read_record(kHistoryRecord); });
  });
}

std::vector<History> read_history(const std::filesystem::path& dir) {
  const auto text = read_optional_file(history_path(dir));
  // Only a missing file counts as an empty history; a file that exists but is empty goes to the
  // parser.
  if (!text) return {};
  return parse_history(*text);
}

std::string write_history(const std::vector<History>& entries) {
  JsonWriter out;
  out.begin_array();
  for (const History& h : entries) out.record(kHistoryRecord, h);
  out.end_array();
  return out.take_text();
}

std::vector<History> load_history() {
  const auto dir = profile_dir();
  FileLock guard = lock_profile();
  return read_history(dir);
}

void append_history_entry(const History& entry) {
  const auto dir = profile_dir();
  FileLock guard = lock_profile();
  // load_history would not do here: it takes the profile lock again through a second handle and
  // would wait forever on the one held above.
  std::vector<History> entries = read_history(dir);
  entries.push_back(entry);
  if (entries.size() > kHistoryLimit) {
    // With 2001 entries this erases just the first. The size check must come before it, as a
    // shorter list would put the end of the range ahead of begin().
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
  }
  write_file_atomic(history_path(dir), write_history(entries));
}

void save_history_note(const NoteTarget& target, std::string_view expected_old, std::string_view new_note) {
  const auto dir = profile_dir();
  FileLock guard = lock_profile();
  std::vector<History> entries = read_history(dir);
  // A session can have several entries, one per event; the search runs from the oldest, so the
  // note goes to the earliest one still kept.
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const History& h) {
    return h.server == target.server && h.address == target.address && h.session == target.session;
  });
  if (entry == entries.end()) throw Error("보관 기간이 지난 상담입니다.");
  // With expected "a" and new "b", a stored "a" is replaced and a stored "b" passes, so repeating
  // a save that already succeeded is no conflict; a stored "c" throws.
  if (entry->note != expected_old && entry->note != new_note) {
    throw Error("다른 창에서 이 메모를 수정했습니다. 작성 내용을 복사한 뒤 이력에서 확인하세요.");
  }
  entry->note = std::string(new_note);
  write_file_atomic(history_path(dir), write_history(entries));
}

}  // namespace qb::profile
