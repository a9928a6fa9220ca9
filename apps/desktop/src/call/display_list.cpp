/*
 * Converts parsed JSON into display lists and string pairs with strict type checks. Each record is
 * described by a table of Field entries whose lambdas write into a local result; read_record walks
 * the JSON, calls the matching reader and then checks the required fields. The small read_ helpers
 * check type and range before converting, and every failure is thrown as Error. Since results are
 * built in locals and returned at the end, a throw leaves the caller with nothing half filled.
 */
#include "call/display_list.h"

#include <functional>
#include <limits>
#include <string_view>

#include "base/error.h"

namespace qb::call {
namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(std::string_view field, std::string_view expected) {
  throw Error("invalid type for `" + std::string(field) + "`: expected " + std::string(expected));
}

std::string read_string(const Json& v, std::string_view field) {
  if (!v.is_string()) fail(field, "a string");
  return v.get<std::string>();
}

bool read_bool(const Json& v, std::string_view field) {
  if (!v.is_boolean()) fail(field, "a boolean");
  return v.get<bool>();
}

std::uint64_t read_unsigned(const Json& v, std::string_view field, std::uint64_t max) {
  // nlohmann stores parsed non-negative integers as unsigned, but a value built from a signed int
  // is stored as signed, so both forms are accepted. Floats such as 2.0 are refused.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    fail(field, "a non-negative integer");
  }
  const std::uint64_t n = v.get<std::uint64_t>();
  // Checking against max here is what lets callers narrow the result: for "since", 4294967296
  // throws instead of becoming 0.
  if (n > max) throw Error("invalid value for `" + std::string(field) + "`: " + std::to_string(n) + " is out of range");
  return n;
}

std::int32_t read_i32(const Json& v, std::string_view field) {
  // The unsigned case must come first because is_number_integer is also true for unsigned values.
  // Read as a signed 64-bit number, 2^64 - 1 would turn into -1 and pass the range test below.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      throw Error("invalid value for `" + std::string(field) + "`: out of range for i32");
    }
    return static_cast<std::int32_t>(v.get<std::uint64_t>());
  }
  if (!v.is_number_integer()) fail(field, "an integer");
  const std::int64_t n = v.get<std::int64_t>();
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
    throw Error("invalid value for `" + std::string(field) + "`: out of range for i32");
  }
  return static_cast<std::int32_t>(n);
}

// One record: fields in declaration order, each with a reader; the required ones must appear.
struct Field {
  // This is only a view, so the key text must outlive the table; the tables here use string
  // literals.
  std::string_view key;
  bool required;
  // The readers capture the caller's locals by reference, so a Field must not be kept beyond the
  // read_record call it was built for.
  std::function<void(const Json&)> read;
};

// Accepts a record as an object matched by key or as an array matched by position. For the array
// form the order of `fields` is part of the format, so inserting or moving an entry changes what
// existing arrays mean.
void read_record(const Json& value, std::string_view record, const std::vector<Field>& fields) {
  std::vector<bool> seen(fields.size(), false);
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (seen[i]) throw Error("duplicate field `" + key + "`");
        fields[i].read(item);
        seen[i] = true;
      }
    }
  } else if (value.is_array()) {
    // A longer array is refused before the loop, which would otherwise index past `fields`. A
    // shorter one may pass: a display list of two elements fills items and selected and leaves the
    // rest at their defaults, while one element fails below for the missing `selected`.
    if (value.size() > fields.size()) {
      throw Error("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(record));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      fields[i].read(value[i]);
      seen[i] = true;
    }
  } else {
    throw Error("invalid type: expected struct " + std::string(record));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) throw Error("missing field `" + std::string(fields[i].key) + "`");
  }
}

Monitor read_monitor(const Json& value) {
  Monitor m;
  read_record(value, "Monitor",
              {{"id", true, [&](const Json& v) { m.id = read_string(v, "id"); }},
               {"width", true, [&](const Json& v) { m.width = read_i32(v, "width"); }},
               {"height", true, [&](const Json& v) { m.height = read_i32(v, "height"); }},
               {"primary", true, [&](const Json& v) { m.primary = read_bool(v, "primary"); }}});
  return m;
}

VideoInfo read_video(const Json& value) {
  // With the full 64-bit maximum as limit the range check cannot fail, so these fields are checked
  // only for type and sign.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  VideoInfo video;
  read_record(value, "VideoInfo",
              {{"width", true, [&](const Json& v) { video.width = read_unsigned(v, "width", kMax); }},
               {"height", true, [&](const Json& v) { video.height = read_unsigned(v, "height", kMax); }},
               {"kbps", true, [&](const Json& v) { video.kbps = read_unsigned(v, "kbps", kMax); }},
               {"fps", true, [&](const Json& v) { video.fps = read_unsigned(v, "fps", kMax); }}});
  return video;
}

}  // namespace

DisplayList read_display_list(const nlohmann::json& value) {
  DisplayList list;
  read_record(
      value, "DisplayList",
      {{"items", true,
        [&](const Json& v) {
          // The explicit array test is needed because iterating an nlohmann object would also work
          // and would silently yield its values.
          if (!v.is_array()) fail("items", "a sequence");
          for (const Json& item : v) list.items.push_back(read_monitor(item));
        }},
       {"selected", true, [&](const Json& v) { list.selected = read_string(v, "selected"); }},
       {"since", false,
        [&](const Json& v) {
          // Null counts as absent here and for quality, video and supportMinimized. The plain
          // booleans have no such test, so a null "paused" fails the whole read.
          if (!v.is_null()) list.since = static_cast<std::uint32_t>(read_unsigned(v, "since", 0xFFFFFFFFu));
        }},
       {"quality", false,
        [&](const Json& v) {
          if (v.is_null()) return;
          list.quality = profile::quality_from_name(read_string(v, "quality"));
        }},
       {"video", false,
        [&](const Json& v) {
          if (!v.is_null()) list.video = read_video(v);
        }},
       {"paused", false, [&](const Json& v) { list.paused = read_bool(v, "paused"); }},
       {"sharp", false, [&](const Json& v) { list.sharp = read_bool(v, "sharp"); }},
       {"tools", false, [&](const Json& v) { list.tools = read_bool(v, "tools"); }},
       {"console", false, [&](const Json& v) { list.console = read_bool(v, "console"); }},
       {"supportMinimized", false, [&](const Json& v) {
          // Leaving the optional empty keeps "not reported" distinct from a reported false.
          if (!v.is_null()) list.support_minimized = read_bool(v, "supportMinimized");
        }}});
  return list;
}

std::vector<std::pair<std::string, std::string>> read_others_list(const nlohmann::json& value) {
  if (!value.is_array()) throw Error("invalid type: expected a sequence");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Json& element : value) {
    // The size is checked before indexing, because operator[] on a const nlohmann array does no
    // bounds check.
    if (!element.is_array() || element.size() != 2) throw Error("invalid length: expected a tuple of size 2");
    pairs.emplace_back(read_string(element[0], "others"), read_string(element[1], "others"));
  }
  return pairs;
}

}  // namespace qb::call
