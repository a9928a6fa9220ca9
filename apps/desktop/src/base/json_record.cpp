// The parts of the record reader that both readers share: error texts and the convenience reads.
#include "base/json_record.h"

#include <nlohmann/json.hpp>

#include "base/json_record_internal.h"
#include "base/json_writer.h"

namespace qb {

using json_internal::Failure;

namespace json_internal {
namespace {

// Decodes one scalar of valid UTF-8 at `i`.
char32_t decode_scalar(std::string_view s, std::size_t& i) {
  // The lead byte gives the length and the top bits, and each further byte adds six bits. E2 82 AC
  // has length 3 and goes 0x2, 0x82, 0x20AC. The input must be valid UTF-8, as a stray
  // continuation byte would be taken for a two-byte lead.
  const auto b0 = static_cast<unsigned char>(s[i]);
  int length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < length && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += length;
  return c;
}

// Characters the debug form of a string writes as \u{...}: controls, invisible formatting and
// spacing characters other than the blank, combining marks, private use and non-characters.
bool shown_escaped(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489},
      {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x1680, 0x1680},
      {0x180E, 0x180E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x2064}, {0x2066, 0x206F}, {0x20D0, 0x20FF}, {0x3000, 0x3000}, {0xD800, 0xF8FF},
      {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
      {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  // Catches the last two code points of every plane, such as 0xFFFF or 0x1FFFE, which the table
  // then need not list one by one.
  if ((c & 0xFFFE) == 0xFFFE) return true;
  for (const auto& r : kRanges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace

std::string unexpected_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string unexpected_signed(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string unexpected_float(double value) { return "floating point `" + json_float_text(value) + "`"; }

std::string unexpected_string(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t start = i;
    const char32_t c = decode_scalar(value, i);
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    if (shown_escaped(c)) {
      std::string digits;
      // Takes the lowest nibble first and inserts each digit at the front, without padding: 0x200B
      // yields b, 0, 0, 2 and so "200b". The empty() test makes sure at least one digit is
      // written.
      for (char32_t v = c; digits.empty() || v != 0; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
      out += "\\u{" + digits + "}";
    } else {
      // Copies the original bytes, so the scalar needs no encoding back to UTF-8.
      out.append(value.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string unexpected_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return unexpected_unsigned(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      // A non-negative value takes the unsigned path, so 5 reads the same whether it is stored as
      // signed or unsigned.
      return v < 0 ? unexpected_signed(v) : unexpected_unsigned(static_cast<std::uint64_t>(v));
    }
    case nlohmann::json::value_t::number_float:
      return unexpected_float(value.get<double>());
    case nlohmann::json::value_t::string:
      return unexpected_string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      // Both kinds leave the switch and are reported as "null". With no default case, the compiler
      // can warn when a kind is not handled.
      break;
  }
  return "null";
}

namespace {

// Shared wording for a wrong kind and a wrong value, so the two differ only in the leading words.
std::string mismatch(std::string_view kind, std::string_view unexpected, std::string_view expecting) {
  std::string out(kind);
  out += ": ";
  out += unexpected;
  out += ", expected ";
  out += expecting;
  return out;
}

}  // namespace

std::string invalid_type(std::string_view unexpected, std::string_view expecting) {
  return mismatch("invalid type", unexpected, expecting);
}

std::string invalid_value(std::string_view unexpected, std::string_view expecting) {
  return mismatch("invalid value", unexpected, expecting);
}

std::string invalid_length(std::size_t length, std::string_view expecting) {
  std::string out = "invalid length " + std::to_string(length) + ", expected ";
  out += expecting;
  return out;
}

namespace {

std::string field_text(std::string_view what, std::string_view name) {
  std::string out(what);
  out += " field `";
  out += name;
  out += '`';
  return out;
}

}  // namespace

std::string missing_field(std::string_view name) { return field_text("missing", name); }

std::string duplicate_field(std::string_view name) { return field_text("duplicate", name); }

// Singular only for a count of 1: "struct Password with 1 element", but "with 0 elements" and
// "with 2 elements".
std::string struct_with_elements(std::string_view name, std::size_t count) {
  std::string out = "struct ";
  out += name;
  out += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  return out;
}

}  // namespace json_internal

namespace {

// "unknown <what> `given`, expected ..." with the names as the deserializer lists them.
std::string unknown_name_text(std::string_view what, std::string_view given, std::span<const std::string_view> names) {
  std::string out = "unknown ";
  out += what;
  out += " `";
  out += given;
  out += '`';
  // The plural is formed by adding "s", which fits the two words passed in, "variant" and "field":
  // "unknown field `x`, there are no fields".
  if (names.empty()) return out + ", there are no " + std::string(what) + "s";
  out += ", expected ";
  if (names.size() == 1) return out + "`" + std::string(names[0]) + "`";
  // Two names are joined by "or"; from three on, the loop below lists them after "one of",
  // separated by commas.
  if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace

std::string unknown_variant_text(std::string_view given, std::span<const std::string_view> names) {
  return unknown_name_text("variant", given, names);
}

std::string unknown_field_text(std::string_view given, std::span<const std::string_view> names) {
  return unknown_name_text("field", given, names);
}

// Collects views of the names in declaration order. The vector converts to a span, so the call at
// the end picks the overload above and does not recurse.
std::string unknown_field_text(std::string_view given, const RecordFields& fields) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < fields.count(); ++i) names.push_back(fields.name(i));
  return unknown_field_text(given, names);
}

// The text travels without a position in the readers' internal Failure type. Callers pass only the
// reason and must not add a line or column themselves.
void JsonReader::fail(std::string text) { throw Failure{std::move(text)}; }

void JsonReader::fail_invalid_length(std::size_t length, std::string_view expecting) {
  throw Failure{json_internal::invalid_length(length, expecting)};
}

// Asks the cursor for exactly `size` elements. With size 3 and two elements present, next()
// returns false at i = 2 and the error reads "invalid length 2, expected a tuple of size 3".
// Surplus elements are not looked for here; read_sequence() rejects them after the visitor
// returns. `read_element` must consume one value per call, since the cursor only moves to it.
void JsonReader::read_tuple(std::size_t size, FunctionRef<void(std::size_t index)> read_element) {
  const std::string expecting = "a tuple of size " + std::to_string(size);
  read_sequence(expecting, [&](SequenceCursor& cursor) {
    for (std::size_t i = 0; i < size; ++i) {
      if (!cursor.next()) fail_invalid_length(i, expecting);
      read_element(i);
    }
  });
}

// `out` needs room for `length` bytes. They are stored as they are read, so a failure at element i
// leaves the first i bytes already written.
void JsonReader::read_bytes_into(std::uint8_t* out, std::size_t length) {
  const std::string expecting = "an array of length " + std::to_string(length);
  read_sequence(expecting, [&](SequenceCursor& cursor) {
    for (std::size_t i = 0; i < length; ++i) {
      if (!cursor.next()) fail_invalid_length(i, expecting);
      out[i] = read_u8();
    }
  });
}

// Reads into a local buffer and moves it over only after all `length` bytes have arrived, so a
// failed read leaves `out` as it was.
void JsonReader::read_secret_bytes(SecretBytes& out, std::size_t length) {
  SecretBytes bytes(length);
  read_bytes_into(bytes.data(), length);
  out = std::move(bytes);
}

}  // namespace qb
