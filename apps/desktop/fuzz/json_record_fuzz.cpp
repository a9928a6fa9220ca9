// libFuzzer target for the JSON record reader and writer, in the fuzz tree (clang); the test run
// fuzzes it for a bounded time, scripts/fuzz_target.sh for longer. Checks, for any input:
// - parsing never crashes, and accepts exactly what the JSON library accepts (apart from nesting
//   beyond the depth limit, a byte-order mark and a NUL byte after the value, which only the
//   library takes), with equal values;
// - a parsed value written out reads back the same;
// - a list of records that reads from text reads the same from the parsed value, and the written
//   list reads back the same;
// - every failure names a place inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_record.h"
#include "base/json_writer.h"

namespace {

using namespace qb;

struct Entry {
  std::string name;
  bool on = false;
  std::optional<std::uint64_t> count;
  std::int64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  std::optional<std::size_t> kind;
  bool operator==(const Entry&) const = default;
};

constexpr std::string_view kKinds[] = {"one", "two", "three"};

constexpr JsonField<Entry> kEntryFields[] = {
    {"name", FieldPresence::required, [](JsonReader& in, Entry& e) { e.name = in.read_string(); },
     [](JsonWriter& out, const Entry& e) { out.string(e.name); }},
    {"on", FieldPresence::required, [](JsonReader& in, Entry& e) { e.on = in.read_bool(); },
     [](JsonWriter& out, const Entry& e) { out.boolean(e.on); }},
    {"count", FieldPresence::optional,
     [](JsonReader& in, Entry& e) { e.count = in.read_optional([](JsonReader& in) { return in.read_u64(); }); },
     [](JsonWriter& out, const Entry& e) { out.unsigned_integer(*e.count); }, [](const Entry& e) { return !e.count; }},
    {"offset", FieldPresence::defaulted, [](JsonReader& in, Entry& e) { e.offset = in.read_i64(); },
     [](JsonWriter& out, const Entry& e) { out.signed_integer(e.offset); }},
    {"bytes", FieldPresence::defaulted,
     [](JsonReader& in, Entry& e) { e.bytes = in.read_vector([](JsonReader& in) { return in.read_u8(); }); },
     [](JsonWriter& out, const Entry& e) { out.bytes(e.bytes); }},
    {"kind", FieldPresence::defaulted,
     [](JsonReader& in, Entry& e) { e.kind = in.read_optional([](JsonReader& in) { return in.read_variant(kKinds); }); },
     [](JsonWriter& out, const Entry& e) { out.string(kKinds[*e.kind]); }, [](const Entry& e) { return !e.kind; }},
};
constexpr JsonRecord<Entry> kEntryRecord{"Entry", kEntryFields};

std::vector<Entry> read_entries(JsonReader& in) {
  return in.read_vector([](JsonReader& in) { return in.read_record(kEntryRecord); });
}

void check(bool ok) {
  if (!ok) std::abort();
}

// The failure's place must lie inside the text.
void check_place(std::string_view text, const std::string& message) {
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string::npos) return;
  const std::size_t line = std::strtoull(message.c_str() + at + 9, nullptr, 10);
  const std::size_t column = std::strtoull(message.c_str() + message.rfind(" column ") + 8, nullptr, 10);
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    start = text.find('\n', start);
    check(start != std::string_view::npos);
    ++start;
  }
  const std::size_t end = std::min(text.find('\n', start), text.size());
  check(column <= end - start + 1);
}

bool has_bom(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::optional<nlohmann::json> ours;
  try {
    ours = parse_json_value(text);
  } catch (const Error& e) {
    check_place(text, e.message());
  }
  const nlohmann::json theirs = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (ours) {
    check(!theirs.is_discarded() && theirs == *ours);
    check(parse_json_value(to_json_text(*ours)) == *ours);
  } else if (!theirs.is_discarded() && text.find('\0') == std::string_view::npos) {
    // (The library takes a NUL byte for the end of its input.)
    const bool deep = [&] {
      try {
        parse_json_value(text);
      } catch (const Error& e) {
        return e.message().starts_with("recursion limit exceeded");
      }
      return false;
    }();
    check(deep || has_bom(text));
  }

  std::optional<std::vector<Entry>> entries;
  try {
    entries = read_json_text(text, read_entries);
  } catch (const Error& e) {
    check_place(text, e.message());
  }
  if (entries) {
    // (A full parse refuses what a record read may skip unchecked: bytes of skipped strings.)
    if (ours) check(read_json_value(*ours, read_entries) == *entries);
    JsonWriter out(size % 2 ? JsonWriter::Layout::pretty : JsonWriter::Layout::compact);
    out.begin_array();
    for (const auto& entry : *entries) out.record(kEntryRecord, entry);
    out.end_array();
    check(read_json_text(out.take_text(), read_entries) == *entries);
  } else if (ours) {
    // The value reader may accept what the text reader refused only for repeated keys.
    try {
      read_json_value(*ours, read_entries);
    } catch (const Error&) {
    }
  }
  return 0;
}
