/*
 * Keeps the address book of PCs as a JSON array in the profile, with favorites, notes, quality and
 * sealed passwords per (server, address) pair. Each editing function hands a change to
 * edit_contacts, which locks, reads the list, applies the change, renumbers favorites and replaces
 * the file. load_contacts takes the same lock just to read; read_contacts takes none itself and
 * relies on its caller. Passwords are sealed together with their pair and checked against it on
 * opening. The label functions turn an entry into a short text that helps to tell similar PCs
 * apart.
 */
#include "profile/contacts.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "base/ellipsize.h"
#include "base/error.h"
#include "base/hex.h"
#include "base/json_writer.h"
#include "base/utf8_path.h"
#include "base/wide_string.h"
#include "profile/atomic_file.h"
#include "profile/file_lock.h"
#include "profile/profile_dir.h"
#include "profile/protect.h"

namespace qb::profile {
namespace {

// The last function of pin_order, saved_login and quality leaves the key out when the optional is
// empty. Their writers dereference the optional and depend on that.
constexpr JsonField<Contact> kContactFields[] = {
    {"server", FieldPresence::required, [](JsonReader& in, Contact& c) { c.server = in.read_string(); },
     [](JsonWriter& out, const Contact& c) { out.string(c.server); }},
    {"address", FieldPresence::required, [](JsonReader& in, Contact& c) { c.address = in.read_string(); },
     [](JsonWriter& out, const Contact& c) { out.string(c.address); }},
    {"name", FieldPresence::required, [](JsonReader& in, Contact& c) { c.name = in.read_string(); },
     [](JsonWriter& out, const Contact& c) { out.string(c.name); }},
    {"favorite", FieldPresence::required, [](JsonReader& in, Contact& c) { c.favorite = in.read_bool(); },
     [](JsonWriter& out, const Contact& c) { out.boolean(c.favorite); }},
    {"pin_order", FieldPresence::defaulted,
     [](JsonReader& in, Contact& c) { c.pin_order = in.read_optional([](JsonReader& in) { return in.read_u64(); }); },
     [](JsonWriter& out, const Contact& c) { out.unsigned_integer(*c.pin_order); },
     [](const Contact& c) { return !c.pin_order; }},
    {"alias", FieldPresence::defaulted, [](JsonReader& in, Contact& c) { c.alias = in.read_string(); },
     [](JsonWriter& out, const Contact& c) { out.string(c.alias); }},
    {"memo", FieldPresence::defaulted, [](JsonReader& in, Contact& c) { c.memo = in.read_string(); },
     [](JsonWriter& out, const Contact& c) { out.string(c.memo); }},
    {"saved_login", FieldPresence::defaulted,
     [](JsonReader& in, Contact& c) { c.saved_login = in.read_optional([](JsonReader& in) { return in.read_string(); }); },
     [](JsonWriter& out, const Contact& c) { out.string(*c.saved_login); },
     [](const Contact& c) { return !c.saved_login; }},
    {"quality", FieldPresence::defaulted,
     [](JsonReader& in, Contact& c) { c.quality = read_optional_quality(in); },
     [](JsonWriter& out, const Contact& c) { write_quality(out, *c.quality); },
     [](const Contact& c) { return !c.quality; }},
};

std::vector<Contact>::iterator find_pair(std::vector<Contact>& contacts, std::string_view server,
                                         std::string_view address) {
  return std::find_if(contacts.begin(), contacts.end(),
                      [&](const Contact& c) { return c.server == server && c.address == address; });
}

// One edit of the file: lock, read, change, normalise, write, release.
void edit_contacts(const std::function<void(std::vector<Contact>&)>& change) {
  const auto dir = profile_dir();
  FileLock guard = lock_profile();
  // Read under the same lock as the write below, so an edit made by another holder of the lock is
  // not lost. A file that cannot be parsed throws here and stays as it is.
  std::vector<Contact> contacts = read_contacts(dir);
  change(contacts);
  // Runs after the change, so that a contact just made a favorite gets its order and one just
  // unmarked loses it.
  normalize_pin_order(contacts);
  write_file_atomic(dir / path_from_utf8(kContactsFile), write_contacts(contacts));
}

// The sealed, hexadecimal form of a remembered password bound to (server, address).
std::string seal_saved_login(std::string_view server, std::string_view address, const Password& password) {
  // Builds [server, address, password record]; decode_saved_login reads the same three positions
  // and compares the first two with the contact.
  JsonWriter plain;
  plain.begin_array().string(server).string(address);
  write_password_record(password, plain);
  plain.end_array();
  const SecretString text = plain.take_secret();
  const SecretBytes sealed = dpapi_transform(text_bytes(text.view()), true, false);
  return to_hex(std::span(sealed.data(), sealed.size()));
}

// The tail of the contact's address that no other PC of the same server shares.
std::string_view address_tail(const Contact& contact, const std::vector<Contact>& contacts) {
  const std::string_view a = contact.address;
  const std::size_t n = a.size();
  if (n < 5) return a;
  // A byte of 0x80 or more means multi-byte UTF-8. If the byte four from the end has the form
  // 10xxxxxx, a cut there would split a character, so the whole address is used instead.
  if (std::any_of(a.begin(), a.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    const bool on_boundary = (static_cast<unsigned char>(a[n - 4]) & 0xC0) != 0x80;
    return on_boundary ? a.substr(n - 4) : a;
  }
  // Starts with four characters and adds two for each clash, then compares with the contacts again
  // from the start. With "12345678" and "99995678" the tail "5678" clashes and "345678" does not,
  // so "345678" is returned. When the tail would reach the full length, the whole address is
  // returned.
  std::size_t k = 4;
  for (bool grew = true; grew;) {
    grew = false;
    for (const Contact& other : contacts) {
      // Skips the contact's own entry, which would match at every length, and PCs of other
      // servers.
      if (other.server != contact.server || other.address == contact.address) continue;
      const std::string_view b = other.address;
      if (b.size() >= k && b.substr(b.size() - k) == a.substr(n - k)) {
        k += 2;
        if (k >= n) return a;
        grew = true;
        break;
      }
    }
  }
  return a.substr(n - k);
}

}  // namespace

const JsonRecord<Contact> kContactRecord{"Contact", kContactFields};

std::vector<Contact> parse_contacts(std::string_view text) {
  auto contacts = read_json_text(text, [](JsonReader& in) {
    return in.read_vector([](JsonReader& in) { return in.read_record(kContactRecord); });
  });
  normalize_pin_order(contacts);
  return contacts;
}

std::vector<Contact> read_contacts(const std::filesystem::path& dir) {
  const auto text = read_optional_file(dir / path_from_utf8(kContactsFile));
  if (!text) return {};
  return parse_contacts(*text);
}

std::string write_contacts(const std::vector<Contact>& contacts) {
  JsonWriter out(JsonWriter::Layout::pretty);
  out.begin_array();
  for (const Contact& c : contacts) out.record(kContactRecord, c);
  out.end_array();
  return out.take_text();
}

void normalize_pin_order(std::vector<Contact>& contacts) {
  // The maximum counts non-favorites too, before their order is cleared. Two favorites with orders
  // 3 and none and a non-favorite with 7 give m = 7, so the second favorite gets 8 and the
  // non-favorite ends with none. With no orders at all, numbering starts at 1.
  std::uint64_t m = 0;
  for (const Contact& c : contacts) {
    if (c.pin_order) m = std::max(m, *c.pin_order);
  }
  for (Contact& c : contacts) {
    if (!c.favorite) {
      c.pin_order.reset();
    } else if (!c.pin_order) {
      // At the largest value the number stays put instead of wrapping to 0, so later favorites
      // share it.
      if (m != std::numeric_limits<std::uint64_t>::max()) ++m;
      c.pin_order = m;
    }
  }
}

std::vector<Contact> load_contacts() {
  const auto dir = profile_dir();
  FileLock guard = lock_profile();
  return read_contacts(dir);
}

void upsert_contact(std::string_view server, std::string_view address, std::string_view name,
                    const std::optional<Password>& password) {
  // Sealed before the lock, so that the system call does not lengthen the locked span.
  std::optional<std::string> sealed;
  if (password) sealed = seal_saved_login(server, address, *password);
  edit_contacts([&](std::vector<Contact>& contacts) {
    Contact entry;
    if (auto old = find_pair(contacts, server, address); old != contacts.end()) {
      // Moving the old entry out keeps its favorite mark, order, alias, memo and quality, and the
      // saved password when no new one is given.
      entry = std::move(*old);
      contacts.erase(old);
    }
    entry.server = std::string(server);
    entry.address = std::string(address);
    entry.name = std::string(name);
    if (sealed) entry.saved_login = std::move(sealed);
    contacts.insert(contacts.begin(), std::move(entry));
  });
}

void update_contact_favorite(std::string_view server, std::string_view address, bool remove) {
  edit_contacts([&](std::vector<Contact>& contacts) {
    auto entry = find_pair(contacts, server, address);
    if (entry == contacts.end()) return;
    if (remove) contacts.erase(entry);
    else entry->favorite = !entry->favorite;
  });
}

void set_contact_alias_memo(std::string_view server, std::string_view address, std::string_view alias,
                            std::string_view memo) {
  edit_contacts([&](std::vector<Contact>& contacts) {
    if (auto entry = find_pair(contacts, server, address); entry != contacts.end()) {
      entry->alias = std::string(alias);
      entry->memo = std::string(memo);
    }
  });
}

void clear_saved_login(std::string_view server, std::string_view address) {
  edit_contacts([&](std::vector<Contact>& contacts) {
    if (auto entry = find_pair(contacts, server, address); entry != contacts.end()) entry->saved_login.reset();
  });
}

void set_contact_quality(std::string_view server, std::string_view address, Quality quality) {
  edit_contacts([&](std::vector<Contact>& contacts) {
    if (auto entry = find_pair(contacts, server, address); entry != contacts.end()) entry->quality = quality;
  });
}

std::optional<Password> decode_saved_login(const Contact& contact) {
  if (!contact.saved_login) return std::nullopt;
  const std::vector<std::uint8_t> sealed = from_hex(*contact.saved_login);
  // The opened plaintext is wiped when `opened` goes, on every path.
  const SecretBytes opened = dpapi_transform(sealed, false, false);
  std::string server;
  std::string address;
  Password password = read_json_text(
      std::string_view(reinterpret_cast<const char*>(opened.data()), opened.size()), [&](JsonReader& in) {
        Password out;
        in.read_tuple(3, [&](std::size_t index) {
          if (index == 0) server = in.read_string();
          else if (index == 1) address = in.read_string();
          else out = parse_password_record(in);
        });
        return out;
      });
  // The sealed text names its PC, so one copied into another contact's entry is refused rather
  // than used for the wrong PC.
  if (server != contact.server || address != contact.address) throw Error("저장된 비밀번호의 대상 PC가 다릅니다.");
  return password;
}

std::string short_pc_id_suffix(const Contact& contact, const std::vector<Contact>& contacts, std::size_t width) {
  const std::string_view tail = address_tail(contact, contacts);
  std::string base;
  if (contact.alias.empty()) base = contact.name;
  else if (contact.alias == contact.name) base = contact.alias;
  else base = contact.alias + " · " + contact.name;
  const std::size_t t = count_scalars(tail);
  // The 4 covers the separator " · …". With width 44 and a tail of 4 the base gets 36, and 36 + 4
  // + 4 = 44. The comparison comes first because the unsigned subtraction would wrap.
  std::size_t room = width > t + 4 ? width - t - 4 : 0;
  // The base is given at least 4 characters, so for a very small width the label can be longer
  // than width.
  if (room < 5) room = 4;
  // Alias and name together are too long, so just the alias is tried, or the name when there is no
  // alias; ellipsize_middle shortens what still does not fit.
  if (count_scalars(base) > room) base = contact.alias.empty() ? contact.name : contact.alias;
  std::string label = ellipsize_middle(base, room);
  label += " · …";
  label += tail;
  return label;
}

NoteTarget contact_label(std::string_view session, std::string_view server, std::string_view address,
                         std::string_view fallback_name) {
  std::vector<Contact> contacts;
  try {
    contacts = load_contacts();
  } catch (const Error&) {
    // An address book that cannot be read labels the PC as if it were not in it.
  }
  NoteTarget target{std::string(server), std::string(address), std::string(session), {}};
  if (auto entry = find_pair(contacts, server, address); entry != contacts.end()) {
    target.label = short_pc_id_suffix(*entry, contacts, 44);
  } else {
    // Without an entry there is no alias or stored name to show, so the full address follows the
    // caller's name.
    target.label = std::string(fallback_name) + " · " + std::string(address);
  }
  return target;
}

}  // namespace qb::profile
