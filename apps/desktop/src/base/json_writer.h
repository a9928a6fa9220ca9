// The JSON writer of stored records and outgoing messages.
//
// Strings are escaped the way the record reader's counterpart serializer does it: only the
// quotation mark, the backslash and control characters (\b \f \n \r \t in their short forms,
// other controls as \u00XX with lowercase hexadecimal digits); everything else, Korean included,
// is written as raw UTF-8. Text that is not valid UTF-8 fails instead of being replaced. Integers
// are written as integers.
//
//   JsonWriter out;                               // compact
//   out.record(kPasswordRecord, password);        // fields in declaration order
//   std::string text = out.take_text();
//
//   JsonWriter pretty(JsonWriter::Layout::pretty);  // two blanks per level, "key": value
//   pretty.begin_array(); ... pretty.end_array();
//
// The output buffer is wiped when it grows and when the writer is destroyed, so a record that
// holds a secret can be written and taken out with take_secret().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_record.h"
#include "base/secret.h"

namespace qb {

class JsonWriter {
 public:
  enum class Layout {
    compact,  // no white space at all
    pretty,   // one entry per line, two blanks of indent per level, ": " after keys
  };

  explicit JsonWriter(Layout layout = Layout::compact);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& begin_object();
  JsonWriter& end_object();
  // The key of the next value inside an object.
  JsonWriter& key(std::string_view name);
  JsonWriter& begin_array();
  JsonWriter& end_array();

  JsonWriter& string(std::string_view text);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  JsonWriter& unsigned_integer(std::uint64_t value);
  JsonWriter& signed_integer(std::int64_t value);
  // A finite number in its shortest form that reads back the same ("1.0", "0.25", "1e23");
  // NaN and the infinities are written as null.
  JsonWriter& number(double value);
  // Bytes as an array of decimal integers 0 to 255.
  JsonWriter& bytes(std::span<const std::uint8_t> bytes);
  JsonWriter& bytes(const SecretBytes& bytes) { return this->bytes(std::span(bytes.data(), bytes.size())); }
  // A parsed value, objects with their keys in the value's own order.
  JsonWriter& value(const nlohmann::json& value);

  // A record as an object: the fields that have a write function, in declaration order, leaving
  // out those whose omit function says so.
  template <typename T>
  JsonWriter& record(const JsonRecord<T>& record, const T& value) {
    begin_object();
    for (const auto& field : record.fields) {
      if (field.write == nullptr || (field.omit != nullptr && field.omit(value))) continue;
      key(field.name);
      field.write(*this, value);
    }
    return end_object();
  }

  // The text written so far.
  std::string_view text() const { return {buffer_.data(), buffer_.size()}; }
  // Takes the complete text out; the writer's buffer is wiped.
  std::string take_text();
  // The same into a wiping buffer, for texts that hold a secret.
  SecretString take_secret();

 private:
  struct Level {
    bool object;
    bool has_entries = false;
    bool after_key = false;
  };
  void before_value();
  void after_container();
  void separate(Level& level);
  JsonWriter& open(bool object);
  JsonWriter& close(bool object);
  template <typename Integer>
  JsonWriter& integer(Integer value);
  void write_escaped(std::string_view text);
  void append(std::string_view text) { buffer_.append(text.data(), text.size()); }
  void newline_and_indent();

  Layout layout_;
  SecretBuffer<char> buffer_;
  std::vector<Level> levels_;
  bool done_ = false;
};

// The shortest text of a finite double that reads back the same, in the serializer's layout:
// "1.0", "-0.0", "0.001", "123456.5", "1e23", "1.5e-7".
std::string json_float_text(double value);

// Compact text of a parsed value (outgoing messages: the default nlohmann object keeps its keys in
// ascending byte order). Fails with qb::Error on a string that is not valid UTF-8.
std::string to_json_text(const nlohmann::json& value);

}  // namespace qb
