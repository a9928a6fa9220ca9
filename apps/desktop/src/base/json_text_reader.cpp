// The record reader over JSON text: a recursive-descent parser that reads typed values directly
// and reports the strict deserializer's errors at the byte where it detects them.
#include <algorithm>
#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_record.h"
#include "base/json_record_internal.h"
#include "base/wide_string.h"

namespace qb {

using namespace json_internal;

namespace {

// Nested arrays and objects allowed in typed reads and parsed values (not in skipped values).
constexpr int kDepthLimit = 128;

// Takes an int so that the readers' -1 for the end of input can be passed in directly; -1 and 0
// both count as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// True for the bytes that end a plain run inside a string: control characters, the quote and the
// backslash. The cast matters where char is signed: byte 0xC3 of a UTF-8 sequence would otherwise
// be negative, compare below 0x20 and be taken for a control character.
bool needs_escape(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == '"' || b == '\\';
}

// Gives -1 for a byte that is no hex digit. Callers must test for that before they shift the
// result into an unsigned value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number as the parser classifies it: non-negative integers that fit in 64 bits, negative ones
// that fit in 64 bits, and everything else as a double.
struct Number {
  enum class Kind { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  // Only the member that matches kind is set; the others stay zero. i holds only values below
  // zero, because parse_number_rest puts non-negative integers in u and turns -0 into a double.
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return unexpected_unsigned(n.u);
    case Number::Kind::signed_integer: return unexpected_signed(n.i);
    case Number::Kind::floating: break;
  }
  return unexpected_float(n.f);
}

// Keeps the parser's classification in the JSON value, so 18446744073709551615 stays an exact
// unsigned integer instead of being rounded to a double.
nlohmann::json to_value(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return nlohmann::json(n.u);
    case Number::Kind::signed_integer: return nlohmann::json(n.i);
    case Number::Kind::floating: break;
  }
  return nlohmann::json(n.f);
}

// Destinations of a string's decoded bytes.
struct StringSink {
  // Refers to the caller's string and only appends, so the caller clears that string before a
  // parse. The view holds until the string is next changed.
  std::string& out;
  void append(const char* data, std::size_t size) { out.append(data, size); }
  std::string_view view() const { return out; }
};

// Offers the same append and view as StringSink, so parse_string can decode into a SecretBuffer
// without passing the decoded bytes through scratch_.
struct SecretSink {
  SecretBuffer<char>& out;
  void append(const char* data, std::size_t size) { out.append(data, size); }
  std::string_view view() const { return {out.data(), out.size()}; }
};

// Encodes one code point in one to four bytes, chosen by its size: 0xE9 becomes C3 A9, and 0x1F600
// becomes F0 9F 98 80. Surrogates are not checked here; parse_unicode_escape rejects or combines
// them before it calls this.
template <typename Sink>
void append_utf8(Sink& sink, std::uint32_t c) {
  char bytes[4];
  std::size_t size;
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    size = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    size = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    size = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    size = 4;
  }
  sink.append(bytes, size);
}

class TextReader final : public JsonReader {
 public:
  explicit TextReader(std::string_view text) : in_(text) {}
  // scratch_ can still hold the last decoded string, so it is wiped on destruction, also when a
  // failure unwinds through read_json_text_with.
  ~TextReader() override { wipe_string(scratch_); }

  // Only white space may follow the document's value.
  void finish() {
    if (skip_whitespace() >= 0) peek_error(kTrailingCharacters);
  }

  // Returns a copy because parse_string may hand back a view of scratch_, which the next string
  // read overwrites.
  std::string read_string() override {
    open_string("a string");
    scratch_.clear();
    StringSink sink{scratch_};
    return std::string(parse_string(sink));
  }

  // Decodes escapes into a local buffer rather than scratch_. The SecretString is built while that
  // buffer is still alive, since the parsed view may point into it.
  SecretString read_secret_string() override {
    open_string("a string");
    SecretBuffer<char> buffer;
    SecretSink sink{buffer};
    return SecretString(parse_string(sink));
  }

  bool read_bool() override {
    const int c = skip_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c == 't') {
      ++index_;
      parse_ident("rue");
      return true;
    }
    if (c == 'f') {
      ++index_;
      parse_ident("alse");
      return false;
    }
    peek_invalid_type("a boolean");
  }

  // Integers are accepted too and converted, so beyond 2^53 they may round: 9007199254740993 gives
  // 9007199254740992.
  double read_f64() override {
    const Number n = read_number("f64");
    switch (n.kind) {
      case Number::Kind::unsigned_integer: return static_cast<double>(n.u);
      case Number::Kind::signed_integer: return static_cast<double>(n.i);
      case Number::Kind::floating: break;
    }
    return n.f;
  }

  // Returning false consumes nothing but white space, so the caller can go on to read the actual
  // value. The end of input also gives false and is left for that next read to report. Once an n
  // is seen, the rest must spell null or the read fails.
  bool read_null() override {
    if (skip_whitespace() != 'n') return false;
    ++index_;
    parse_ident("ull");
    return true;
  }

  void skip() override { ignore_value(); }

  // Chooses the type from the first byte after white space and recurses for array elements and
  // object members. The recursion is bounded by enter(), which counts every open bracket.
  nlohmann::json read_value() override {
    const int c = skip_whitespace();
    if (c < 0) peek_error(kEofValue);
    switch (c) {
      case 'n':
        ++index_;
        parse_ident("ull");
        return nullptr;
      case 't':
        ++index_;
        parse_ident("rue");
        return true;
      case 'f':
        ++index_;
        parse_ident("alse");
        return false;
      case '-':
        ++index_;
        return to_value(parse_integer(false));
      case '"': {
        ++index_;
        scratch_.clear();
        StringSink sink{scratch_};
        return std::string(parse_string(sink));
      }
      case '[': {
        enter();
        ++index_;
        auto array = nlohmann::json::array();
        container([&] {
          Cursor cursor(*this);
          while (cursor.next()) array.push_back(read_value());
        }, [&] { end_sequence(); });
        return array;
      }
      case '{': {
        enter();
        ++index_;
        auto object = nlohmann::json::object();
        container([&] {
          bool first = true;
          while (next_key(first)) {
            std::string key = read_key();
            parse_object_colon();
            // The right side is evaluated before the left, so the member is read in full before
            // its slot is looked up and the key is moved. A repeated key therefore keeps its last
            // value: {"a":1,"a":2} gives a = 2.
            object[std::move(key)] = read_value();
          }
        }, [&] { end_map(); });
        return object;
      }
      default:
        break;
    }
    if (is_digit(c)) return to_value(parse_integer(true));
    peek_error(kExpectedValue);
  }

  // The visitor pulls elements by calling next() on the cursor and reading one value after each
  // true. If it stops early, the elements left over make end_sequence fail with trailing
  // characters.
  void read_sequence(std::string_view expecting, FunctionRef<void(SequenceCursor&)> visit) override {
    const int c = skip_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c != '[') peek_invalid_type(expecting);
    enter();
    ++index_;
    Cursor cursor(*this);
    container([&] { visit(cursor); }, [&] { end_sequence(); });
  }

  void read_map(FunctionRef<void(std::string_view key)> visit_entry) override {
    const int c = skip_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c != '{') peek_invalid_type("a map");
    enter();
    ++index_;
    container([&] {
      bool first = true;
      while (next_key(first)) {
        // The key is an owned copy because visit_entry usually reads a value through this reader,
        // and a string value would reuse scratch_.
        const std::string key = read_key();
        parse_object_colon();
        visit_entry(key);
      }
    }, [&] { end_map(); });
  }

  // Accepts a bare name or an object with that name as its single key and null as its value: "Red"
  // and {"Red":null} give the same index into names. This path does not go through container, so
  // it pairs enter() and leave() itself; a failure in between ends the whole read.
  std::size_t read_variant(std::span<const std::string_view> names) override {
    int c = skip_whitespace();
    if (c == '{') {
      enter();
      ++index_;
      const std::size_t index = read_variant_name(names);
      parse_object_colon();
      read_unit();
      leave();
      c = skip_whitespace();
      if (c == '}') {
        ++index_;
        return index;
      }
      // After the null only a closing brace is accepted, so a second entry fails here. The
      // position is that of the last byte consumed, not of the byte found.
      if (c >= 0) error(kExpectedValue);
      error(kEofObject);
    }
    if (c == '"') return read_variant_name(names);
    if (c >= 0) peek_error(kExpectedValue);
    peek_error(kEofValue);
  }

  // Reads a record either from an array, with fields matched by position, or from an object, with
  // fields matched by name.
  void read_struct(std::string_view name, RecordFields& fields) override {
    const int c = skip_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c == '[') {
      enter();
      ++index_;
      container([&] {
        Cursor cursor(*this);
        const std::size_t count = fields.count();
        for (std::size_t i = 0; i < count; ++i) {
          if (!cursor.next()) {
            // When the array ends early, only defaulted fields may be absent; any other presence
            // fails. The object form differs, as it fails only for required fields. Calling next()
            // again after false is harmless, since the closing bracket has not been consumed. With
            // too many elements the loop stops at count and end_sequence rejects the rest.
            if (fields.presence(i) == FieldPresence::defaulted) continue;
            fail_invalid_length(i, struct_with_elements(name, count));
          }
          fields.read(i, *this);
        }
      }, [&] { end_sequence(); });
      return;
    }
    if (c == '{') {
      enter();
      ++index_;
      container([&] { read_fields(fields); }, [&] { end_map(); });
      return;
    }
    peek_invalid_type("struct " + std::string(name));
  }

 protected:
  // The type text serves as the expectation in each error. A negative integer is an invalid value,
  // while a double is an invalid type even when it is whole, so 1.0 is refused. So is -0, which
  // the parser classifies as a double.
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view type) override {
    const Number n = read_number(type);
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        if (n.u > max) data_error(invalid_value(unexpected_unsigned(n.u), type));
        return n.u;
      case Number::Kind::signed_integer:
        data_error(invalid_value(unexpected_signed(n.i), type));
      case Number::Kind::floating:
        break;
    }
    data_error(invalid_type(unexpected_float(n.f), type));
  }

  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view type) override {
    const Number n = read_number(type);
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        // Compared as unsigned before the cast, so a number such as 2^63 is rejected instead of
        // wrapping to a negative one. This relies on max not being negative.
        if (n.u > static_cast<std::uint64_t>(max)) data_error(invalid_value(unexpected_unsigned(n.u), type));
        return static_cast<std::int64_t>(n.u);
      case Number::Kind::signed_integer:
        // Only min needs a test here, because a signed_integer is below zero. With min -128, -129
        // fails and -128 passes.
        if (n.i < min) data_error(invalid_value(unexpected_signed(n.i), type));
        return n.i;
      case Number::Kind::floating:
        break;
    }
    data_error(invalid_type(unexpected_float(n.f), type));
  }

 private:
  // Keeps the first-element state per array, so that nested arrays do not disturb the comma
  // handling of the array around them.
  class Cursor final : public SequenceCursor {
   public:
    explicit Cursor(TextReader& reader) : reader_(reader) {}
    bool next() override { return reader_.next_element(first_); }

   private:
    TextReader& reader_;
    bool first_ = true;
  };

  // Input access. -1 stands for the end of the input.
  int peek() const { return index_ < in_.size() ? static_cast<unsigned char>(in_[index_]) : -1; }
  // Reads the end of input as 0, which matches no digit, sign, point or exponent letter. It suits
  // tests where the end needs no error of its own; use peek() where it does.
  int peek_or_null() const { return index_ < in_.size() ? static_cast<unsigned char>(in_[index_]) : 0; }
  int next() { return index_ < in_.size() ? static_cast<unsigned char>(in_[index_++]) : -1; }
  // Leaves index_ on the first byte that is not white space and returns that byte without
  // consuming it, or -1 at the end.
  int skip_whitespace() {
    while (index_ < in_.size()) {
      const char c = in_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++index_;
    }
    return -1;
  }

  // Errors. `error` places at the last byte consumed, `peek_error` at the byte looked at.
  Failure placed(std::size_t at, std::string text) const {
    const std::string_view head = in_.substr(0, at);
    const std::size_t newline = head.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    Failure failure{std::move(text)};
    failure.line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.begin() + line_start, '\n'));
    failure.column = at - line_start;
    return failure;
  }
  void place(Failure& failure) const {
    if (failure.line == 0) failure = placed(index_, std::move(failure.text));
  }
  [[noreturn]] void error(const char* text) const { throw placed(index_, text); }
  [[noreturn]] void peek_error(const char* text) const {
    // One past index_ makes the byte ahead the last one counted; the clamp keeps the position at
    // the end of the text when no byte is left.
    throw placed(std::min(in_.size(), index_ + 1), text);
  }
  [[noreturn]] void data_error(std::string text) const { throw placed(index_, std::move(text)); }

  // Reads the value ahead only to name it in a type error.
  [[noreturn]] void peek_invalid_type(std::string_view expecting) {
    std::string found;
    const int c = peek_or_null();
    switch (c) {
      case 'n':
        ++index_;
        parse_ident("ull");
        found = "null";
        break;
      case 't':
        ++index_;
        parse_ident("rue");
        found = "boolean `true`";
        break;
      case 'f':
        ++index_;
        parse_ident("alse");
        found = "boolean `false`";
        break;
      case '-':
        ++index_;
        found = describe(parse_integer(false));
        break;
      case '"': {
        ++index_;
        scratch_.clear();
        StringSink sink{scratch_};
        found = unexpected_string(parse_string(sink));
        break;
      }
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        if (!is_digit(c)) peek_error(kExpectedValue);
        found = describe(parse_integer(true));
    }
    data_error(invalid_type(found, expecting));
  }

  // Must run before the bracket is consumed, so that peek_error points at the bracket itself. The
  // counter starts at 128 and fails on reaching 0, so 127 nested brackets pass and the 128th is
  // refused.
  void enter() {
    if (--depth_left_ == 0) peek_error(kRecursionLimit);
  }
  void leave() { ++depth_left_; }

  // Runs the visitor of an array or object whose opening bracket was consumed, then its closing
  // check. A failure of the visitor wins over one of the closing check; a data error without a
  // place gets the position after the closing check, where the deserializer reports it.
  template <typename Visit, typename End>
  void container(Visit&& visit, End&& end) {
    // Holds the visitor's failure while the closing check still runs. That check moves index_ past
    // the bracket, and place() takes the position from there: for {"a":1} with a required field b
    // missing, the error is placed at column 7, behind the brace.
    std::optional<Failure> failure;
    try {
      visit();
    } catch (Failure& f) {
      failure = std::move(f);
    }
    // Runs whether or not the visitor failed with a Failure, to balance the enter() made by the
    // caller.
    leave();
    try {
      end();
    } catch (Failure& f) {
      if (!failure) failure = std::move(f);
    }
    if (failure) {
      place(*failure);
      throw std::move(*failure);
    }
  }

  // Consumes the mismatching byte too, so the error points at it. What follows the word is not
  // looked at: in nullx the x is left for the next check, which at top level is finish().
  void parse_ident(std::string_view rest) {
    for (char expected : rest) {
      const int c = next();
      if (c < 0) error(kEofValue);
      if (c != static_cast<unsigned char>(expected)) error(kExpectedIdent);
    }
  }

  void open_string(std::string_view expecting) {
    const int c = skip_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c != '"') peek_invalid_type(expecting);
    ++index_;
  }

  // The rest of a string whose opening quote was consumed. The result is a view of the input
  // when the string has no escapes, else of the sink.
  template <typename Sink>
  std::string_view parse_string(Sink& sink) {
    // start marks the beginning of the run not yet copied to the sink. Each escape flushes the run
    // and moves start behind itself, so plain text is appended in whole pieces.
    std::size_t start = index_;
    bool copied = false;
    for (;;) {
      while (index_ < in_.size() && !needs_escape(in_[index_])) ++index_;
      if (index_ == in_.size()) error(kEofString);
      const char c = in_[index_];
      if (c == '"') {
        std::string_view result;
        if (copied) {
          // The tail after the last escape still has to be appended before the view is taken, as
          // the append may move the sink's storage.
          sink.append(in_.data() + start, index_ - start);
          result = sink.view();
        } else {
          result = in_.substr(start, index_ - start);
        }
        ++index_;
        // Checks the finished string once, with the closing quote already consumed, so the error
        // points at that quote and not at the bad bytes.
        if (!is_valid_utf8(result)) error(kInvalidCodePoint);
        return result;
      }
      if (c == '\\') {
        sink.append(in_.data() + start, index_ - start);
        copied = true;
        ++index_;
        parse_escape(sink);
        start = index_;
        continue;
      }
      // The control character is consumed first so that the error position falls on it.
      ++index_;
      error(kControlCharacter);
    }
  }

  template <typename Sink>
  void parse_escape(Sink& sink) {
    const int c = next();
    char plain;
    switch (c) {
      case -1: error(kEofString);
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': parse_unicode_escape(sink); return;
      default: error(kInvalidEscape);
    }
    sink.append(&plain, 1);
  }

  // The four digits of a \u escape.
  std::uint32_t decode_hex_escape() {
    // index_ never exceeds the input size, so the subtraction cannot wrap. With fewer than four
    // bytes left the position moves to the end of the input; with a bad digit it moves behind all
    // four.
    if (in_.size() - index_ < 4) {
      index_ = in_.size();
      error(kEofString);
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(in_[index_ + i]);
      if (digit < 0) {
        index_ += 4;
        error(kInvalidEscape);
      }
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    index_ += 4;
    return value;
  }

  template <typename Sink>
  void parse_unicode_escape(Sink& sink) {
    const std::uint32_t first = decode_hex_escape();
    // A trailing surrogate on its own has no code point. Values outside D800 to DFFF are complete
    // and are encoded directly below.
    if (first >= 0xDC00 && first <= 0xDFFF) error(kLoneSurrogate);
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(sink, first);
      return;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
      const int c = peek();
      if (c < 0) error(kEofString);
      ++index_;
      if (c != expected) error(kUnexpectedEndOfHexEscape);
    }
    const std::uint32_t second = decode_hex_escape();
    if (second < 0xDC00 || second > 0xDFFF) error(kLoneSurrogate);
    // Each half carries ten bits of the code point less 0x10000. For D83D and DE00, 0x3D shifted
    // by ten is 0xF400, joined with 0x200 it is 0xF600, and adding 0x10000 gives 0x1F600.
    append_utf8(sink, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
  }

  // A key whose opening quote was consumed.
  std::string read_key() {
    scratch_.clear();
    StringSink sink{scratch_};
    return std::string(parse_string(sink));
  }

  Number read_number(std::string_view expecting) {
    const int c = skip_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c == '-') {
      ++index_;
      return parse_integer(false);
    }
    if (is_digit(c)) return parse_integer(true);
    peek_invalid_type(expecting);
  }

  // A number whose sign (if any) was consumed.
  Number parse_integer(bool positive) {
    // Steps back over a consumed minus sign, because parse_float_rest converts the text from start
    // and needs the sign in it.
    const std::size_t start = positive ? index_ : index_ - 1;
    const int c = next();
    if (c < 0) error(kEofValue);
    if (c == '0') {
      // A leading zero must stand alone before a point or exponent, so 0.5 passes and 05 does not.
      if (is_digit(peek_or_null())) peek_error(kInvalidNumber);
      return parse_number_rest(positive, 0, start);
    }
    if (c < '1' || c > '9') error(kInvalidNumber);
    std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
    for (;;) {
      const int d = peek_or_null();
      if (!is_digit(d)) return parse_number_rest(positive, significand, start);
      const auto digit = static_cast<std::uint64_t>(d - '0');
      // Tests before multiplying, so significand cannot wrap. UINT64_MAX is 18446744073709551615:
      // a last digit of 5 still fits, while 18446744073709551616 goes on as a double.
      if (significand >= UINT64_MAX / 10 && (significand > UINT64_MAX / 10 || digit > UINT64_MAX % 10)) {
        // Too long for 64 bits: read on as a double.
        while (is_digit(peek_or_null())) ++index_;
        return parse_float_rest(positive, start);
      }
      ++index_;
      significand = significand * 10 + digit;
    }
  }

  Number parse_number_rest(bool positive, std::uint64_t significand, std::size_t start) {
    const int c = peek_or_null();
    if (c == '.' || c == 'e' || c == 'E') return parse_float_rest(positive, start);
    Number n;
    if (positive) {
      n.u = significand;
      return n;
    }
    // Negative: fits in i64 down to -2^63; -0 and anything lower become doubles.
    const auto negated = static_cast<std::int64_t>(0 - significand);
    // The subtraction wraps modulo 2^64, so the sign of the result shows whether the value fits. 5
    // gives -5, and 2^63 gives the lowest i64. 0 stays 0, and 2^63 + 1 comes out as 2^63 - 1; both
    // are non-negative and become doubles.
    if (negated >= 0) {
      n.kind = Number::Kind::floating;
      n.f = -static_cast<double>(significand);
    } else {
      n.kind = Number::Kind::signed_integer;
      n.i = negated;
    }
    return n;
  }

  // The fraction and exponent of a number whose integer digits were consumed; the value is
  // rounded correctly from the whole text.
  Number parse_float_rest(bool positive, std::size_t start) {
    const std::size_t digits_start = positive ? start : start + 1;
    const bool integer_nonzero = in_[digits_start] != '0';
    const auto integer_digits = static_cast<std::int64_t>(index_ - digits_start);
    bool nonzero = integer_nonzero;
    // Counts the zeros between the point and the first non-zero digit when the integer part is 0:
    // 0.001 has two. It is used only to tell overflow from underflow at the end.
    std::int64_t leading_fraction_zeros = 0;
    if (peek_or_null() == '.') {
      ++index_;
      bool any = false;
      while (is_digit(peek_or_null())) {
        if (in_[index_] != '0') {
          nonzero = true;
        } else if (!nonzero) {
          ++leading_fraction_zeros;
        }
        ++index_;
        any = true;
      }
      if (!any) {
        if (peek() >= 0) peek_error(kInvalidNumber);
        peek_error(kEofValue);
      }
    }
    std::int64_t exponent = 0;
    const int e = peek_or_null();
    if (e == 'e' || e == 'E') {
      ++index_;
      bool positive_exponent = true;
      if (peek_or_null() == '+') {
        ++index_;
      } else if (peek_or_null() == '-') {
        ++index_;
        positive_exponent = false;
      }
      const int first = next();
      if (first < 0) error(kEofValue);
      if (!is_digit(first)) error(kInvalidNumber);
      std::int32_t value = first - '0';
      while (is_digit(peek_or_null())) {
        const int digit = in_[index_++] - '0';
        // Same test before multiplying as for the integer digits, here against 2147483647.
        if (value >= INT32_MAX / 10 && (value > INT32_MAX / 10 || digit > INT32_MAX % 10)) {
          // An exponent this large decides the result alone. A non-zero number with a positive
          // exponent is out of range. Otherwise the value is zero, as in 0e9999999999 or
          // 1e-9999999999, and the remaining digits are consumed so that parsing resumes behind
          // the number.
          if (nonzero && positive_exponent) error(kNumberOutOfRange);
          while (is_digit(peek_or_null())) ++index_;
          Number zero;
          zero.kind = Number::Kind::floating;
          zero.f = positive ? 0.0 : -0.0;
          return zero;
        }
        value = value * 10 + digit;
      }
      exponent = positive_exponent ? value : -static_cast<std::int64_t>(value);
    }
    Number n;
    n.kind = Number::Kind::floating;
    const auto result = std::from_chars(in_.data() + start, in_.data() + index_, n.f, std::chars_format::general);
    // from_chars reports overflow and underflow with the same code and leaves n.f unset, so the
    // decimal magnitude decides. 1e400 gives 1 + 400, above zero, and fails. 1e-400 gives -399 and
    // becomes zero with its sign kept. 0.001e400 gives 400 - 2 and fails.
    if (result.ec == std::errc::result_out_of_range) {
      const std::int64_t magnitude =
          integer_nonzero ? integer_digits + exponent : exponent - leading_fraction_zeros;
      if (magnitude > 0) error(kNumberOutOfRange);
      n.f = positive ? 0.0 : -0.0;
    }
    return n;
  }

  // Before each entry of an array or object: false at the closing bracket; otherwise steps over
  // the comma that separates entries and returns true with the entry's first byte ahead.
  bool before_entry(bool& first, int close, const char* comma_or_end, const char* eof) {
    // The closing bracket is only looked at, never consumed; that is left to end_sequence or
    // end_map. With `first` still true a comma is not stepped over, so in [,1] it is taken as the
    // start of an element and the value read rejects it.
    int c = skip_whitespace();
    if (c == close) return false;
    if (c == ',' && !first) {
      ++index_;
      c = skip_whitespace();
    } else if (c >= 0) {
      if (!first) peek_error(comma_or_end);
      first = false;
    } else {
      peek_error(eof);
    }
    // Reached with the bracket ahead only after a comma was consumed, as in [1,].
    if (c == close) peek_error(kTrailingComma);
    if (c < 0) peek_error(kEofValue);
    return true;
  }

  bool next_element(bool& first) { return before_entry(first, ']', kExpectedListCommaOrEnd, kEofList); }

  void end_sequence() {
    const int c = skip_whitespace();
    if (c == ']') {
      ++index_;
      return;
    }
    // A comma here means that the visitor stopped before the array did. Looking past it tells a
    // trailing comma from elements nobody read.
    if (c == ',') {
      ++index_;
      if (skip_whitespace() == ']') peek_error(kTrailingComma);
      peek_error(kTrailingCharacters);
    }
    if (c >= 0) peek_error(kTrailingCharacters);
    peek_error(kEofList);
  }

  // Moves to the next key of an object and consumes its opening quote; false at the end.
  bool next_key(bool& first) {
    if (!before_entry(first, '}', kExpectedObjectCommaOrEnd, kEofObject)) return false;
    if (peek() != '"') peek_error(kKeyMustBeString);
    ++index_;
    return true;
  }

  void parse_object_colon() {
    const int c = skip_whitespace();
    if (c == ':') {
      ++index_;
      return;
    }
    if (c >= 0) peek_error(kExpectedColon);
    peek_error(kEofObject);
  }

  void end_map() {
    const int c = skip_whitespace();
    if (c == '}') {
      ++index_;
      return;
    }
    if (c == ',') peek_error(kTrailingComma);
    if (c >= 0) peek_error(kTrailingCharacters);
    peek_error(kEofObject);
  }

  void read_fields(RecordFields& fields) {
    const std::size_t count = fields.count();
    // One flag per field, at the same index as in fields, for both the duplicate check and the
    // final check for missing fields. Unknown keys have no flag, so their repeats go unnoticed.
    std::vector<bool> seen(count);
    bool first = true;
    while (next_key(first)) {
      scratch_.clear();
      StringSink sink{scratch_};
      // May be a view of scratch_, so it must not be used after fields.read, which can decode
      // another string. From there on the code works with index alone.
      const std::string_view key = parse_string(sink);
      std::size_t index = 0;
      while (index < count && fields.name(index) != key) ++index;
      if (index == count) {
        // Placed behind the key, where the deserializer's field lookup fails.
        if (fields.unknown() == UnknownFields::reject) data_error(unknown_field_text(key, fields));
        parse_object_colon();
        ignore_value();
        continue;
      }
      // Tested before the value is read, so a repeated field never overwrites the first one.
      if (seen[index]) fail(duplicate_field(fields.name(index)));
      parse_object_colon();
      fields.read(index, *this);
      seen[index] = true;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!seen[i] && fields.presence(i) == FieldPresence::required) fail(missing_field(fields.name(i)));
    }
  }

  std::size_t read_variant_name(std::span<const std::string_view> names) {
    open_string("variant identifier");
    scratch_.clear();
    StringSink sink{scratch_};
    const std::string_view name = parse_string(sink);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    data_error(unknown_variant_text(name, names));
  }

  void read_unit() {
    const int c = skip_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c != 'n') peek_invalid_type("unit");
    ++index_;
    parse_ident("ull");
  }

  // Skipping: checks the syntax without building anything, and without a depth limit (an explicit
  // stack of the open brackets).
  void ignore_value() {
    // Holds one bracket character for each open container, innermost last. For [1,{"a":2}] it
    // grows to "[{" while the 2 is skipped, then the closing brace and bracket empty it and the
    // function returns.
    std::string open;
    for (;;) {
      const int c = skip_whitespace();
      if (c < 0) peek_error(kEofValue);
      char frame = 0;
      switch (c) {
        case 'n': ++index_; parse_ident("ull"); break;
        case 't': ++index_; parse_ident("rue"); break;
        case 'f': ++index_; parse_ident("alse"); break;
        case '-': ++index_; ignore_number(); break;
        case '"': ++index_; ignore_string(); break;
        case '[':
        case '{':
          ++index_;
          frame = static_cast<char>(c);
          break;
        default:
          if (!is_digit(c)) peek_error(kExpectedValue);
          ignore_number();
      }
      // False right after an opening bracket, where no entry has ended yet. A comma there is not
      // stepped over and is rejected as a value or key.
      bool accept_comma = true;
      if (frame != 0) {
        accept_comma = false;
      } else {
        if (open.empty()) return;
        frame = open.back();
        open.pop_back();
      }
      // Close every bracket that ends here, then step past a comma or into the first entry.
      for (;;) {
        const int d = skip_whitespace();
        if (d == ',' && accept_comma) {
          ++index_;
          break;
        }
        if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
          ++index_;
          if (open.empty()) return;
          frame = open.back();
          open.pop_back();
          accept_comma = true;
          continue;
        }
        if (d < 0) peek_error(frame == '[' ? kEofList : kEofObject);
        if (accept_comma) peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        // Reached only straight after an opening bracket, when the container is not empty and its
        // first entry lies ahead.
        break;
      }
      // In an object the key and colon are consumed here, so the outer loop always starts at a
      // value. After a comma this is also what rejects {"a":1,}, because the brace is not a quote.
      if (frame == '{') {
        const int q = skip_whitespace();
        if (q < 0) peek_error(kEofObject);
        if (q != '"') peek_error(kKeyMustBeString);
        ++index_;
        ignore_string();
        const int colon = skip_whitespace();
        if (colon < 0) peek_error(kEofObject);
        if (colon != ':') peek_error(kExpectedColon);
        ++index_;
      }
      // The container goes back on the stack before its next entry is skipped, since it was popped
      // to examine what followed the previous one.
      open.push_back(frame);
    }
  }

  void ignore_string() {
    for (;;) {
      while (index_ < in_.size() && !needs_escape(in_[index_])) ++index_;
      if (index_ == in_.size()) error(kEofString);
      const char c = in_[index_];
      if (c == '"') {
        ++index_;
        return;
      }
      if (c != '\\') error(kControlCharacter);
      ++index_;
      switch (next()) {
        case -1: error(kEofString);
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': decode_hex_escape(); break;
        default: error(kInvalidEscape);
      }
    }
  }

  // A number whose sign (if any) was consumed.
  void ignore_number() {
    const int c = peek_or_null();
    // Does not step when nothing is left, which keeps index_ within the input.
    if (c != 0) ++index_;
    if (c == '0') {
      if (is_digit(peek_or_null())) peek_error(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
      while (is_digit(peek_or_null())) ++index_;
    } else {
      error(kInvalidNumber);
    }
    if (peek_or_null() == '.') {
      ++index_;
      bool any = false;
      while (is_digit(peek_or_null())) {
        ++index_;
        any = true;
      }
      if (!any) peek_error(kInvalidNumber);
    }
    // The exponent is checked for syntax only. No value is computed, so 1e999 can be skipped
    // although reading it would be out of range.
    const int e = peek_or_null();
    if (e == 'e' || e == 'E') {
      ++index_;
      if (peek_or_null() == '+' || peek_or_null() == '-') ++index_;
      const int first = peek_or_null();
      if (first != 0) ++index_;
      if (!is_digit(first)) error(kInvalidNumber);
      while (is_digit(peek_or_null())) ++index_;
    }
  }

  // Views the caller's text, which must outlive the reader and any view that parse_string returns
  // from it.
  std::string_view in_;
  std::size_t index_ = 0;
  int depth_left_ = kDepthLimit;
  // Shared by the string, key and variant reads. Each clears it before parsing, and it receives
  // bytes only when the string has an escape.
  std::string scratch_;
};

std::string with_position(const Failure& failure) {
  if (failure.line == 0) return failure.text;
  return failure.text + " at line " + std::to_string(failure.line) + " column " + std::to_string(failure.column);
}

}  // namespace

void read_json_text_with(std::string_view text, FunctionRef<void(JsonReader&)> read) {
  TextReader reader(text);
  try {
    read(reader);
    // Runs only when the read succeeded, so a leftover after the value cannot hide an earlier
    // failure. It lies inside the try so that its own Failure also leaves as an Error.
    reader.finish();
  } catch (const Failure& failure) {
    throw Error(with_position(failure));
  }
}

nlohmann::json parse_json_value(std::string_view text) {
  return read_json_text(text, [](JsonReader& in) { return in.read_value(); });
}

}  // namespace qb
