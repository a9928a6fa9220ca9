// The record reader over a parsed value (received messages are parsed first, then read): the same
// rules and texts as the text reader, without positions.
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_record.h"
#include "base/json_record_internal.h"

namespace qb {

using namespace json_internal;

namespace {

using Type = nlohmann::json::value_t;

// Reads the value that current_ points at. Scalar reads leave current_ where it is, while
// container reads move it to each child before calling back, so nested reads go through this same
// reader. current_ is not put back afterwards, so each container loop holds its own reference to
// its container.
class ValueReader final : public JsonReader {
 public:
  explicit ValueReader(const nlohmann::json& value) : current_(&value) {}

  std::string read_string() override {
    if (!current_->is_string()) fail_type("a string");
    return current_->get_ref<const std::string&>();
  }

  SecretString read_secret_string() override {
    if (!current_->is_string()) fail_type("a string");
    return SecretString(current_->get_ref<const std::string&>());
  }

  bool read_bool() override {
    if (!current_->is_boolean()) fail_type("a boolean");
    return current_->get<bool>();
  }

  double read_f64() override {
    // Accepts integers as well as floats. An integer beyond 2^53 may be rounded by the conversion
    // to double.
    if (!current_->is_number()) fail_type("f64");
    return current_->get<double>();
  }

  // Answers false instead of failing and leaves current_ in place, so the caller can go on to read
  // the same value as something else.
  bool read_null() override { return current_->is_null(); }

  // Nothing has to be consumed: the value is already parsed, and the enclosing loop points
  // current_ at the next child itself.
  void skip() override {}

  nlohmann::json read_value() override { return *current_; }

  void read_sequence(std::string_view expecting, FunctionRef<void(SequenceCursor&)> visit) override {
    if (!current_->is_array()) fail_type(expecting);
    visit_array(*current_, [&](SequenceCursor& cursor) { visit(cursor); });
  }

  void read_map(FunctionRef<void(std::string_view key)> visit_entry) override {
    if (!current_->is_object()) fail_type("a map");
    // Bound before the loop because current_ is moved to each entry's value, and the loop must
    // keep iterating over the object.
    const nlohmann::json& object = *current_;
    for (auto it = object.begin(); it != object.end(); ++it) {
      current_ = &it.value();
      visit_entry(it.key());
    }
  }

  // Returns the position of the name in `names`. With names {"a", "b"}, both "b" and {"b": null}
  // give 1, while {"b": 3} fails because the variant takes no data.
  std::size_t read_variant(std::span<const std::string_view> names) override {
    std::string_view text;
    const nlohmann::json* value = nullptr;
    if (current_->is_object()) {
      // {"name": null}: the key is the name, and a variant without data holds null.
      if (current_->size() != 1) fail(invalid_value("map", "map with a single key"));
      text = current_->begin().key();
      value = &current_->begin().value();
    } else if (current_->is_string()) {
      text = current_->get_ref<const std::string&>();
    } else {
      fail_type("string or map");
    }
    std::size_t index = 0;
    while (index < names.size() && names[index] != text) ++index;
    if (index == names.size()) fail(unknown_variant_text(text, names));
    if (value != nullptr && !value->is_null()) fail(invalid_type(unexpected_value(*value), "unit"));
    return index;
  }

  void read_struct(std::string_view name, RecordFields& fields) override {
    const std::size_t count = fields.count();
    if (current_->is_array()) {
      // Array form: elements are matched to fields by position. Surplus elements are not read
      // here, and visit_array then fails on them.
      visit_array(*current_, [&](SequenceCursor& cursor) {
        for (std::size_t i = 0; i < count; ++i) {
          if (!cursor.next()) {
            // Past the end of the array the loop goes on rather than stopping, so a later field
            // that is not defaulted still fails. With three fields, one element and only field 1
            // defaulted, the failure reports length 2.
            if (fields.presence(i) == FieldPresence::defaulted) continue;
            fail_invalid_length(i, struct_with_elements(name, count));
          }
          fields.read(i, *this);
        }
      });
      return;
    }
    if (!current_->is_object()) fail_type("struct " + std::string(name));
    // A parsed object holds each key once; keys come in the object's own (ascending) order.
    const nlohmann::json& object = *current_;
    std::vector<bool> seen(count);
    for (auto it = object.begin(); it != object.end(); ++it) {
      std::size_t index = 0;
      while (index < count && fields.name(index) != it.key()) ++index;
      if (index == count) {
        if (fields.unknown() == UnknownFields::reject) fail(unknown_field_text(it.key(), fields));
        continue;
      }
      current_ = &it.value();
      fields.read(index, *this);
      seen[index] = true;
    }
    // Checked after all entries have been read, so an error in a present field is reported before
    // a missing one. The first missing required field in declaration order is named.
    for (std::size_t i = 0; i < count; ++i) {
      if (!seen[i] && fields.presence(i) == FieldPresence::required) fail(missing_field(fields.name(i)));
    }
  }

 protected:
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view type) override {
    switch (current_->type()) {
      // The parser stores non-negative integers as number_unsigned and negative ones as
      // number_integer. A value built in code may hold a non-negative number as signed, so both
      // cases are range-checked. Floats fail, even 1.0.
      case Type::number_unsigned: {
        const auto v = current_->get<std::uint64_t>();
        if (v > max) fail(invalid_value(unexpected_unsigned(v), type));
        return v;
      }
      case Type::number_integer: {
        const auto v = current_->get<std::int64_t>();
        if (v < 0) fail(invalid_value(unexpected_signed(v), type));
        // The cast keeps the value because negatives have already failed above. With max 255, a
        // stored 300 is reported as an unsigned number.
        if (static_cast<std::uint64_t>(v) > max) fail(invalid_value(unexpected_unsigned(static_cast<std::uint64_t>(v)), type));
        return static_cast<std::uint64_t>(v);
      }
      default:
        fail_type(type);
    }
  }

  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view type) override {
    switch (current_->type()) {
      case Type::number_unsigned: {
        const auto v = current_->get<std::uint64_t>();
        // Comparing as unsigned needs a max that is not negative. Once the check passes, the cast
        // below cannot overflow.
        if (v > static_cast<std::uint64_t>(max)) fail(invalid_value(unexpected_unsigned(v), type));
        return static_cast<std::int64_t>(v);
      }
      case Type::number_integer: {
        const auto v = current_->get<std::int64_t>();
        if (v < min) fail(invalid_value(unexpected_signed(v), type));
        if (v > max) fail(invalid_value(unexpected_unsigned(static_cast<std::uint64_t>(v)), type));
        return v;
      }
      default:
        fail_type(type);
    }
  }

 private:
  // Walks an array by pointing the reader's current_ at the next element, which the visitor then
  // reads through the reader. It holds references only, so it must not outlive the reader or the
  // array.
  class Cursor final : public SequenceCursor {
   public:
    Cursor(ValueReader& reader, const nlohmann::json& array) : reader_(reader), array_(array) {}
    bool next() override {
      if (taken_ == array_.size()) return false;
      reader_.current_ = &array_[taken_++];
      return true;
    }
    std::size_t taken() const { return taken_; }

   private:
    ValueReader& reader_;
    const nlohmann::json& array_;
    std::size_t taken_ = 0;
  };

  // Elements the visitor leaves unread fail the read.
  void visit_array(const nlohmann::json& array, FunctionRef<void(SequenceCursor&)> visit) {
    Cursor cursor(*this, array);
    visit(cursor);
    // A visitor that stops early is caught here: if it takes 2 of 3 elements, the read fails with
    // length 3.
    if (cursor.taken() != array.size()) fail_invalid_length(array.size(), "fewer elements in array");
  }

  // Describes the value current_ points at, so it has to be called before current_ moves to a
  // child.
  [[noreturn]] void fail_type(std::string_view expecting) {
    fail(invalid_type(unexpected_value(*current_), expecting));
  }

  // Not owned: the value given to the constructor must outlive the reader.
  const nlohmann::json* current_;
};

}  // namespace

// Turns a Failure raised while reading into an Error with the same text. Other exceptions pass
// through unchanged.
void read_json_value_with(const nlohmann::json& value, FunctionRef<void(JsonReader&)> read) {
  ValueReader reader(value);
  try {
    read(reader);
  } catch (const Failure& failure) {
    throw Error(failure.text);
  }
}

}  // namespace qb
