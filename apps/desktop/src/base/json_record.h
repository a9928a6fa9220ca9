// The program's one JSON record reader. Every stored and received record is read by the same rule:
// a JSON object whose keys may come in any order (unknown keys are skipped with their values, a key
// given twice or a required key missing is an error), or a JSON array of the field values in
// declaration order. Failures carry the texts of a strict deserializer:
//   "missing field `server` at line 1 column 14", "invalid type: integer `5`, expected struct Contact
//   at line 1 column 2", "EOF while parsing a value at line 1 column 0", ...
// Text documents give the position suffix " at line L column C" (1-based line; the column counts
// the bytes of that line up to and including the byte at which the error was found, so 0 means
// "before the first byte of the line"). Values that were parsed already (nlohmann::json) give the
// same texts without a suffix. Failures are thrown as qb::Error whose message() is the full text.
//
// A record is described once, by a table of its fields, and read from text or from a value:
//
//   struct Password {
//     std::array<std::uint8_t, 16> salt{};
//     SecretBytes key;
//   };
//   inline constexpr JsonField<Password> kPasswordFields[] = {
//       {"salt", FieldPresence::required,
//        [](JsonReader& in, Password& p) { p.salt = in.read_byte_array<16>(); },
//        [](JsonWriter& out, const Password& p) { out.bytes(p.salt); }},
//       {"key", FieldPresence::required,
//        [](JsonReader& in, Password& p) { in.read_secret_bytes(p.key, 32); },
//        [](JsonWriter& out, const Password& p) { out.bytes(p.key); }},
//   };
//   inline constexpr JsonRecord<Password> kPasswordRecord{"Password", kPasswordFields};
//
//   Password p = read_json_text(text, kPasswordRecord);                 // a whole document
//   auto list = read_json_text(text, [](JsonReader& in) {               // a list of records
//     return in.read_vector([](JsonReader& in) { return in.read_record(kContactRecord); });
//   });
//   Monitor m = read_json_value(message["items"][0], kMonitorRecord);   // a parsed value
//   std::optional<Password> pw = in.read_optional([](JsonReader& in) {  // inside a field: null
//     return in.read_record(kPasswordRecord);                           // reads as absent
//   });
//
// Fields that are absent keep the value the record had when reading began (its default member
// initialisers), so defaults are written in the struct. Read functions must not catch what the
// reader throws: a failure ends the whole read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/secret.h"

namespace qb {

class JsonReader;
class JsonWriter;

// A non-owning reference to a callable, for the reader's callbacks.
template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& f)  // NOLINT(google-explicit-constructor): used like a function parameter
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// How a field may be missing.
enum class FieldPresence {
  // Must be present in the object form and in the array form.
  required,
  // May be missing from the object form (an optional value: it stays absent); the array form must
  // still hold it.
  optional,
  // May be missing from the object form, and from the end of the array form.
  defaulted,
};

// One field of a record: its key, how it may be missing, how it is read, and (for records that
// are written) how its value is written and when it is left out.
template <typename T>
struct JsonField {
  std::string_view name;
  FieldPresence presence;
  void (*read)(JsonReader& in, T& record);
  void (*write)(JsonWriter& out, const T& record) = nullptr;  // nullptr: never written
  bool (*omit)(const T& record) = nullptr;                    // true: left out of the output
};

// What a record's object form does with a key that names none of its fields.
enum class UnknownFields {
  skip,    // the key is skipped with its value
  reject,  // the read fails: "unknown field `x`, expected one of `a`, `b`, `c`"
};

// A record: its name (errors say "struct <name>") and its fields in declaration order.
template <typename T>
struct JsonRecord {
  std::string_view name;
  std::span<const JsonField<T>> fields;
  UnknownFields unknown = UnknownFields::skip;
};

// The elements of an array being read: next() moves to the next element, which the visitor then
// reads from the reader; false at the end of the array.
class SequenceCursor {
 public:
  virtual bool next() = 0;

 protected:
  ~SequenceCursor() = default;
};

// A record's fields without their type, as the reader walks them.
class RecordFields {
 public:
  virtual std::size_t count() const = 0;
  virtual std::string_view name(std::size_t index) const = 0;
  virtual FieldPresence presence(std::size_t index) const = 0;
  virtual void read(std::size_t index, JsonReader& in) = 0;
  virtual UnknownFields unknown() const { return UnknownFields::skip; }

 protected:
  ~RecordFields() = default;
};

// Reads one JSON value at a time. Each read consumes exactly one value and fails with the
// deserializer's error when the value has the wrong kind.
class JsonReader {
 public:
  virtual ~JsonReader() = default;

  // A JSON string (valid UTF-8). Expected "a string".
  virtual std::string read_string() = 0;
  // A JSON string for a secret; the reader's own temporaries that held it are wiped. (Reading
  // from a parsed value copies out of it; wiping the value is the caller's part.)
  virtual SecretString read_secret_string() = 0;
  // true or false. Expected "a boolean".
  virtual bool read_bool() = 0;
  // JSON integers within the type's range; a fraction, a negative number for an unsigned type
  // or a number out of range fail ("invalid value: integer `-1`, expected u64").
  std::uint8_t read_u8() { return static_cast<std::uint8_t>(read_unsigned(UINT8_MAX, "u8")); }
  std::uint16_t read_u16() { return static_cast<std::uint16_t>(read_unsigned(UINT16_MAX, "u16")); }
  std::uint32_t read_u32() { return static_cast<std::uint32_t>(read_unsigned(UINT32_MAX, "u32")); }
  std::uint64_t read_u64() { return read_unsigned(UINT64_MAX, "u64"); }
  std::int32_t read_i32() { return static_cast<std::int32_t>(read_signed(INT32_MIN, INT32_MAX, "i32")); }
  std::int64_t read_i64() { return read_signed(INT64_MIN, INT64_MAX, "i64"); }
  // Any JSON number. Expected "f64".
  virtual double read_f64() = 0;
  // At JSON null: consumes it and returns true. Otherwise consumes nothing and returns false.
  virtual bool read_null() = 0;
  // Skips one value of any kind (nested values included).
  virtual void skip() = 0;
  // One value of any kind, as a parsed value (keys given twice: the last one counts).
  virtual nlohmann::json read_value() = 0;

  // A JSON array whose elements `visit` reads through the cursor. `expecting` names the value in
  // type errors ("a sequence"). An array longer than the visitor reads fails: in text with
  // "trailing characters" (or "trailing comma") at the first element left over, in a parsed value
  // with "invalid length <size>, expected fewer elements in array". The same holds for records in
  // the array form.
  virtual void read_sequence(std::string_view expecting, FunctionRef<void(SequenceCursor&)> visit) = 0;
  // A JSON object of any keys; `visit_entry` is called with each key and reads its value.
  // Expected "a map".
  virtual void read_map(FunctionRef<void(std::string_view key)> visit_entry) = 0;
  // An enumeration without data: the name as a JSON string (or the one-key object {"name":null});
  // returns the index of the name in `names`. An unknown name fails with "unknown variant ...".
  virtual std::size_t read_variant(std::span<const std::string_view> names) = 0;
  // A record named `name` (object or array form).
  virtual void read_struct(std::string_view name, RecordFields& fields) = 0;

  // Fails the read with a data error of the caller's wording, placed like the deserializer's own
  // data errors (at the end of the enclosing value).
  [[noreturn]] void fail(std::string text);
  // Fails with "invalid length <length>, expected <expecting>".
  [[noreturn]] void fail_invalid_length(std::size_t length, std::string_view expecting);

  // Convenience reads built on the above.

  template <typename T>
  void read_record_into(const JsonRecord<T>& record, T& out);
  template <typename T>
  T read_record(const JsonRecord<T>& record) {
    T out{};
    read_record_into(record, out);
    return out;
  }
  // null reads as absent; anything else is read by `read`.
  template <typename F>
  auto read_optional(F&& read) -> std::optional<std::invoke_result_t<F&, JsonReader&>> {
    if (read_null()) return std::nullopt;
    return read(*this);
  }
  // An array of any length, each element read by `read_element`. Expected "a sequence".
  template <typename F>
  auto read_vector(F&& read_element) -> std::vector<std::invoke_result_t<F&, JsonReader&>> {
    std::vector<std::invoke_result_t<F&, JsonReader&>> out;
    read_sequence("a sequence", [&](SequenceCursor& cursor) {
      while (cursor.next()) out.push_back(read_element(*this));
    });
    return out;
  }
  // An array of exactly `size` values, read in order by `read_element(index)` ("a tuple of size 3").
  void read_tuple(std::size_t size, FunctionRef<void(std::size_t index)> read_element);
  // An array of exactly N integers 0 to 255. Fewer: "invalid length 15, expected an array of
  // length 16"; more: as for any array read (read_sequence).
  template <std::size_t N>
  std::array<std::uint8_t, N> read_byte_array() {
    std::array<std::uint8_t, N> out{};
    read_bytes_into(out.data(), N);
    return out;
  }
  // The same for secret bytes: `out` holds exactly `length` bytes afterwards.
  void read_secret_bytes(SecretBytes& out, std::size_t length);

 protected:
  virtual std::uint64_t read_unsigned(std::uint64_t max, std::string_view type) = 0;
  virtual std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view type) = 0;

 private:
  void read_bytes_into(std::uint8_t* out, std::size_t length);
};

template <typename T>
void JsonReader::read_record_into(const JsonRecord<T>& record, T& out) {
  class Fields final : public RecordFields {
   public:
    Fields(const JsonRecord<T>& record, T& out) : record_(record), out_(out) {}
    std::size_t count() const override { return record_.fields.size(); }
    std::string_view name(std::size_t index) const override { return record_.fields[index].name; }
    FieldPresence presence(std::size_t index) const override { return record_.fields[index].presence; }
    void read(std::size_t index, JsonReader& in) override { record_.fields[index].read(in, out_); }
    UnknownFields unknown() const override { return record_.unknown; }

   private:
    const JsonRecord<T>& record_;
    T& out_;
  };
  Fields fields(record, out);
  read_struct(record.name, fields);
}

// Runs `read` over a whole JSON text (UTF-8); only white space may follow the value. Throws
// qb::Error "<reason> at line L column C" on failure.
void read_json_text_with(std::string_view text, FunctionRef<void(JsonReader&)> read);
// Runs `read` over a parsed value. Throws qb::Error "<reason>" on failure.
void read_json_value_with(const nlohmann::json& value, FunctionRef<void(JsonReader&)> read);

namespace json_detail {

// Runs `run(input, visitor)` with a visitor that keeps what `read` returns.
template <typename Input, typename F>
auto collect(void (*run)(Input, FunctionRef<void(JsonReader&)>), Input input, F& read)
    -> std::invoke_result_t<F&, JsonReader&> {
  using Result = std::invoke_result_t<F&, JsonReader&>;
  if constexpr (std::is_void_v<Result>) {
    run(input, read);
  } else {
    std::optional<Result> result;
    run(input, [&](JsonReader& in) { result.emplace(read(in)); });
    return std::move(*result);
  }
}

}  // namespace json_detail

// Reads a whole JSON text with `read`, a function of JsonReader& that returns the result.
template <typename F>
auto read_json_text(std::string_view text, F&& read) -> std::invoke_result_t<F&, JsonReader&> {
  return json_detail::collect<std::string_view>(read_json_text_with, text, read);
}

template <typename T>
T read_json_text(std::string_view text, const JsonRecord<T>& record) {
  return read_json_text(text, [&](JsonReader& in) { return in.read_record(record); });
}

// Reads a parsed value with `read`.
template <typename F>
auto read_json_value(const nlohmann::json& value, F&& read) -> std::invoke_result_t<F&, JsonReader&> {
  return json_detail::collect<const nlohmann::json&>(read_json_value_with, value, read);
}

template <typename T>
T read_json_value(const nlohmann::json& value, const JsonRecord<T>& record) {
  return read_json_value(value, [&](JsonReader& in) { return in.read_record(record); });
}

// Parses a whole JSON text into a value by the same rules (keys given twice: the last one counts;
// at most 127 nested arrays and objects). Throws qb::Error with the position suffix.
nlohmann::json parse_json_value(std::string_view text);

// "unknown variant `given`, expected one of `a`, `b`, `c`" (or "expected `a`", "expected `a` or
// `b`"): the unknown-name text, for name lookups outside a JSON read.
std::string unknown_variant_text(std::string_view given, std::span<const std::string_view> names);
// "unknown field `given`, expected ..." in the same forms, for records that reject unknown keys.
std::string unknown_field_text(std::string_view given, std::span<const std::string_view> names);
// The same for the fields of `fields`.
std::string unknown_field_text(std::string_view given, const RecordFields& fields);

}  // namespace qb
