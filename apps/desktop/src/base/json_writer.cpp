/*
 * Builds JSON text in one buffer from a sequence of calls, with a stack of levels recording which
 * arrays and objects are open. Before a value is written, the top level decides whether a comma, a
 * line break or a preceding key is needed, and calls out of order fail a check. Once a value ends
 * with no level open the document is complete: no further value is accepted until the text is
 * taken out, which resets the writer.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/wide_string.h"

namespace qb {
namespace {

constexpr const char* kNotUtf8 = "JSON에 쓸 텍스트가 올바른 UTF-8이 아닙니다.";

}  // namespace

// Takes the shortest digits and exponent from to_chars and lays them out again. 123456.5 gives
// digits 1234565 and kk 6, so the point goes after six digits. 0.001 gives digit 1 and kk -2, so
// two zeros follow "0.". 1e15 (kk 16) is still written out in full, while 1e16 becomes "1e16". On
// the small side 0.00001 stays plain and 0.000001 becomes "1e-6".
std::string json_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Negative zero also compares equal to 0, so the sign has to come from signbit.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // The shortest digits that read back the same, and their decimal exponent.
  char buffer[64];
  // The longest result is 24 characters (sign, 17 digits, point, and an exponent such as e-308),
  // so the buffer cannot run out.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // The exponent text has a sign and at least two digits, such as "+05" or "-07", which atoi reads
  // as 5 and -7.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

  // value = digits × 10^k, and 10^(kk-1) <= value < 10^kk.
  const int n = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  const int k = kk - n;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

JsonWriter::JsonWriter(Layout layout) : layout_(layout) {}

void JsonWriter::newline_and_indent() {
  append("\n");
  for (std::size_t i = 0; i < levels_.size(); ++i) append("  ");
}

// Has to run before any text of a value. Inside an object key() has already written the separator,
// so only the pending key is used up; inside an array the separator is written here.
void JsonWriter::before_value() {
  ensure(!done_, "JSON writer: one value per document");
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.object) {
    ensure(level.after_key, "JSON writer: a key before each value of an object");
    level.after_key = false;
    return;
  }
  separate(level);
}

// The first entry of a level gets no comma. The level is already on the stack, so the pretty
// indent is that of its entries.
void JsonWriter::separate(Level& level) {
  if (level.has_entries) append(",");
  level.has_entries = true;
  if (layout_ == Layout::pretty) newline_and_indent();
}

// Called after scalars too, so a lone string or number at the top level is a complete document.
void JsonWriter::after_container() {
  if (levels_.empty()) done_ = true;
}

JsonWriter& JsonWriter::open(bool object) {
  before_value();
  append(object ? "{" : "[");
  // Pushed only after before_value, so that the separator and the key check apply to the parent
  // level.
  levels_.push_back(Level{object});
  return *this;
}

JsonWriter& JsonWriter::begin_object() { return open(true); }

JsonWriter& JsonWriter::end_object() { return close(true); }

JsonWriter& JsonWriter::close(bool object) {
  ensure(!levels_.empty() && levels_.back().object == object && !levels_.back().after_key,
         "JSON writer: the end of an open array or object, after a complete entry");
  const bool had_entries = levels_.back().has_entries;
  // Popped before the indent is written, so the closing bracket lines up with the line that opened
  // the container. An empty container stays "{}" or "[]" in the pretty layout too.
  levels_.pop_back();
  if (layout_ == Layout::pretty && had_entries) newline_and_indent();
  append(object ? "}" : "]");
  after_container();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  ensure(!levels_.empty() && levels_.back().object && !levels_.back().after_key,
         "JSON writer: a key inside an object");
  Level& level = levels_.back();
  separate(level);
  write_escaped(name);
  append(layout_ == Layout::pretty ? ": " : ":");
  level.after_key = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() { return open(false); }

JsonWriter& JsonWriter::end_array() { return close(false); }

void JsonWriter::write_escaped(std::string_view text) {
  if (!is_valid_utf8(text)) throw Error(kNotUtf8);
  static constexpr char kHex[] = "0123456789abcdef";
  append("\"");
  // Start of the stretch not yet copied. Plain bytes are appended in one block when an escape or
  // the end is reached: a"b is written as a, then \", then b.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes of multi-byte characters (0x80 and up) compare above 0x20 and are
    // not taken for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': append("\\\""); break;
      case '\\': append("\\\\"); break;
      case '\b': append("\\b"); break;
      case '\f': append("\\f"); break;
      case '\n': append("\\n"); break;
      case '\r': append("\\r"); break;
      case '\t': append("\\t"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        append(std::string_view(escape, sizeof escape));
      }
    }
  }
  append(text.substr(run));
  append("\"");
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  write_escaped(text);
  after_container();
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  append(value ? "true" : "false");
  after_container();
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  append("null");
  after_container();
  return *this;
}

template <typename Integer>
JsonWriter& JsonWriter::integer(Integer value) {
  before_value();
  // Enough for the 20 digits of the largest uint64, or a sign and 19 digits.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  after_container();
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t value) { return integer(value); }

JsonWriter& JsonWriter::signed_integer(std::int64_t value) { return integer(value); }

JsonWriter& JsonWriter::number(double value) {
  // Checked before before_value, because null() calls it itself, and a second call would write
  // another comma or find the key already used up.
  if (!std::isfinite(value)) return null();
  before_value();
  append(json_float_text(value));
  after_container();
  return *this;
}

JsonWriter& JsonWriter::bytes(std::span<const std::uint8_t> bytes) {
  begin_array();
  for (std::uint8_t b : bytes) unsigned_integer(b);
  return end_array();
}

// Recurses once per nesting level. Binary and discarded values have no JSON form and reach the
// throw at the end, with whatever was written before them still in the buffer.
JsonWriter& JsonWriter::value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return null();
    case Type::boolean:
      return boolean(value.get<bool>());
    case Type::number_integer:
      return signed_integer(value.get<std::int64_t>());
    case Type::number_unsigned:
      return unsigned_integer(value.get<std::uint64_t>());
    case Type::number_float:
      return number(value.get<double>());
    case Type::string:
      return string(value.get_ref<const std::string&>());
    case Type::array:
      begin_array();
      for (const auto& element : value) this->value(element);
      return end_array();
    case Type::object:
      begin_object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        key(it.key());
        this->value(it.value());
      }
      return end_object();
    case Type::binary:
    case Type::discarded:
      break;
  }
  throw Error("JSON으로 쓸 수 없는 값입니다.");
}

std::string JsonWriter::take_text() {
  ensure(done_, "JSON writer: a complete document");
  // text() is a view into buffer_, so the copy has to be made before the wipe. The resets that
  // follow make the writer usable for another document.
  std::string out(text());
  buffer_.wipe();
  levels_.clear();
  done_ = false;
  return out;
}

SecretString JsonWriter::take_secret() {
  ensure(done_, "JSON writer: a complete document");
  // Goes straight into a SecretString, so no ordinary string holds the text on the way.
  SecretString out(text());
  buffer_.wipe();
  levels_.clear();
  done_ = false;
  return out;
}

std::string to_json_text(const nlohmann::json& value) {
  JsonWriter out;
  out.value(value);
  return out.take_text();
}

}  // namespace qb
