/*
 * Turns a manifest into the JSON texts of its pages and reads one such text back into entries.
 * Writing streams keys in a fixed order through JsonWriter; reading goes through field tables that
 * tie each key to the member it fills. The decoder judges the entries but leaves position and end
 * flag to the shared message rules. A separate function makes the identifier that ties the pages
 * of one batch together.
 */
#include "files/batch_pages.h"

#include <algorithm>

#include "base/error.h"
#include "base/hex.h"
#include "base/json_message.h"
#include "base/json_record.h"
#include "base/json_writer.h"
#include "base/random.h"

namespace qb::files {
namespace {

inline constexpr JsonField<Entry> kEntryFields[] = {
    {"path", FieldPresence::required, [](JsonReader& in, Entry& e) { e.path = in.read_string(); }},
    {"size", FieldPresence::required, [](JsonReader& in, Entry& e) { e.size = in.read_u64(); }},
    {"directory", FieldPresence::required, [](JsonReader& in, Entry& e) { e.directory = in.read_bool(); }},
};
inline constexpr JsonRecord<Entry> kEntryRecord{"Entry", kEntryFields};

// "start" and "last" are judged by the receiver's order rules, not by the decoder, so they are
// taken as whatever value they hold.
struct PageFields {
  std::vector<Entry> items;
  nlohmann::json start;
  nlohmann::json last;
};
inline constexpr JsonField<PageFields> kPageFields[] = {
    {"items", FieldPresence::required,
     [](JsonReader& in, PageFields& p) {
       p.items = in.read_vector([](JsonReader& in) { return in.read_record(kEntryRecord); });
     }},
    {"start", FieldPresence::defaulted, [](JsonReader& in, PageFields& p) { p.start = in.read_value(); }},
    {"last", FieldPresence::defaulted, [](JsonReader& in, PageFields& p) { p.last = in.read_value(); }},
};
inline constexpr JsonRecord<PageFields> kPageRecord{"BatchList", kPageFields};

}  // namespace

std::vector<std::string> encode_batch_pages(std::string_view id, std::span<const Entry> entries,
                                            const std::optional<nlohmann::json>& clipboard) {
  std::vector<std::string> pages;
  // Thirteen entries give pages with start 0, 6 and 12 holding 6, 6 and 1 entries; just the third
  // has end == 13 and so "last" true. An empty list gives no page at all.
  for (std::size_t start = 0; start < entries.size(); start += kBatchPageEntries) {
    const std::size_t end = std::min(entries.size(), start + kBatchPageEntries);
    JsonWriter out;
    out.begin_object();
    out.key("type").string("batch-list");
    out.key("id").string(id);
    out.key("start").unsigned_integer(start);
    out.key("items").begin_array();
    for (std::size_t i = start; i < end; ++i) {
      out.begin_object();
      out.key("path").string(entries[i].path);
      out.key("size").unsigned_integer(entries[i].size);
      out.key("directory").boolean(entries[i].directory);
      out.end_object();
    }
    out.end_array();
    out.key("last").boolean(end == entries.size());
    if (start == 0 && clipboard) out.key("clipboard").value(*clipboard);
    out.end_object();
    pages.push_back(out.take_text());
  }
  return pages;
}

BatchPage decode_batch_page(std::string_view text) {
  // A bad "items" throws here, while an absent "start" or "last" stays a null value and is judged
  // below.
  PageFields fields = read_json_text(text, kPageRecord);
  // The same integer and flag rules as every other received message.
  nlohmann::json rest = {{"start", std::move(fields.start)}, {"last", std::move(fields.last)}};
  return BatchPage{message_count(rest, "start"), std::move(fields.items), message_flag(rest, "last")};
}

std::string new_batch_id() {
  // Sixteen bytes become 32 hexadecimal digits, the id length that batch messages are checked for.
  std::array<std::uint8_t, 16> bytes{};
  try {
    fill_random(bytes);
  } catch (const Error&) {
    throw Error("전송 ID를 만들 수 없습니다.");
  }
  return to_hex(bytes);
}

}  // namespace qb::files
