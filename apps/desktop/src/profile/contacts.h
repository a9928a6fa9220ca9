// The operator's address book: one Contact per remote PC, keyed by the signaling server through
// which the PC was reached and the PC's address, kept in the profile file "contacts.json". Every
// operation reads the file afresh under the profile lock, and every edit rewrites the whole file;
// a file that fails to read fails every edit and is never overwritten by one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "profile/password.h"
#include "profile/quality.h"

namespace qb::profile {

struct Contact {
  std::string server;                     // signaling server address, as the session holds it
  std::string address;                    // the PC's address (fixed PC IDs, as the session stores them)
  std::string name;                       // the PC's name as last reported
  bool favorite = false;                  // starred
  std::optional<std::uint64_t> pin_order;  // set exactly on the starred entries
  std::string alias;                      // the operator's own name for the PC
  std::string memo;                       // the operator's memo
  std::optional<std::string> saved_login;  // the remembered device password, sealed, in hexadecimal
  std::optional<Quality> quality;         // the preset last chosen for this PC
  bool operator==(const Contact&) const = default;
};

// The record "Contact": the keys above, of which the first four are required; an array of up to
// nine values in field order is read as well.
extern const JsonRecord<Contact> kContactRecord;

// The note key of one connection and the remote PC's display label, as the notes editors of the
// main window and the viewer pass it to save_history_note.
struct NoteTarget {
  std::string server;
  std::string address;
  std::string session;
  std::string label;
  bool operator==(const NoteTarget&) const = default;
};
// The same record under the name the window code uses for it.
using SessionTarget = NoteTarget;

// Reads "contacts.json" in `dir` and normalises pin_order. A missing file is the empty list;
// anything that does not read (an empty file included) throws the JSON reader's error with its
// position, and no partial list is returned. Takes no lock: callers hold the profile lock.
std::vector<Contact> read_contacts(const std::filesystem::path& dir);
// Reads the text of a contacts file (what read_contacts does after reading the file).
std::vector<Contact> parse_contacts(std::string_view text);

// The bytes of "contacts.json": pretty-printed with two blanks per level, keys in field order,
// optional keys left out when not set; "[]" for an empty list. Does not normalise.
std::string write_contacts(const std::vector<Contact>& contacts);

// Sets pin_order on every starred entry and on no other: m is the largest pin_order present (0
// when none); in list order an unstarred entry loses its number, a starred one without a number
// gets m + 1 (saturating at the largest 64-bit value) and m becomes that. Numbers in use are
// never compacted.
void normalize_pin_order(std::vector<Contact>& contacts);

// The normalised list of the profile's address book, read under the profile lock.
std::vector<Contact> load_contacts();

// Adds or refreshes the PC (server, address) after the operator got in by its fixed PC ID: the
// first matching entry is taken out and a new one goes to the front with the given name, keeping
// the old entry's star, number, alias, memo and quality, and its remembered password unless
// `password` gives a new one (sealed for this Windows user before the lock is taken). Throws the
// wrapper's error before the file is touched, or the file errors.
void upsert_contact(std::string_view server, std::string_view address, std::string_view name,
                    const std::optional<Password>& password);

// With `remove` set takes the first entry of the pair out of the list; otherwise flips its star.
void update_contact_favorite(std::string_view server, std::string_view address, bool remove);

// The first entry of the pair takes `alias` and `memo` (as given: the caller trims and cuts them).
// A pair that is no longer in the file leaves the list as it is, renumbered all the same.
void set_contact_alias_memo(std::string_view server, std::string_view address, std::string_view alias,
                            std::string_view memo);

// The first entry of the pair forgets its remembered password.
void clear_saved_login(std::string_view server, std::string_view address);

// The first entry of the pair gets `quality` as its preset.
void set_contact_quality(std::string_view server, std::string_view address, Quality quality);

// The remembered password of `contact`: none when it has none. Throws "Odd number of digits" or
// "Invalid character ..." for broken hexadecimal, the wrapper's error, the JSON reader's error,
// and "저장된 비밀번호의 대상 PC가 다릅니다." when the sealed value names another server or address.
std::optional<Password> decode_saved_login(const Contact& contact);

// The display label of `contact` in `contacts` for a width of `width` characters: its name part
// (alias and name), " · …" and the shortest tail of its address that tells it apart from the other
// PCs of the same server.
std::string short_pc_id_suffix(const Contact& contact, const std::vector<Contact>& contacts, std::size_t width);

// The note target of a connection: copies of server, address and session, and as label the
// stored PC's short_pc_id_suffix at width 44, or `fallback_name` " · " `address` when the PC is
// not in the address book (a failing load counts as an empty one).
NoteTarget contact_label(std::string_view session, std::string_view server, std::string_view address,
                         std::string_view fallback_name);

}  // namespace qb::profile
