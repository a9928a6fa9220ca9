/*
 * Checks the table-driven JSON reader and writer on small records. A field table names each key,
 * says whether it may be missing and how it is read and written; the same table serves text,
 * already parsed values and output. Many tests compare whole error messages, so wording and
 * position are part of what is fixed here. Positions count bytes, with columns from 1, and exist
 * only when reading text. The later tests check the writer, also by reading its output back.
 */
#include "base/json_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_writer.h"

namespace qb {
namespace {

// Records shaped like the program's stored ones.

enum class Preset : std::uint8_t { eco, automatic, sharp, original };
// Indexed by Preset: read_variant returns a position in this list and the writer looks the name up
// by the enum's value. Both lists must keep the same order, or stored names would change their
// meaning.
constexpr std::string_view kPresetNames[] = {"eco", "auto", "sharp", "original"};

Preset read_preset(JsonReader& in) { return static_cast<Preset>(in.read_variant(kPresetNames)); }

// Three members are optionals, for which "not set" is a state of its own, while an unset alias or
// memo is just an empty string and is still written.
struct Card {
  std::string server;
  std::string address;
  std::string name;
  bool favorite = false;
  std::optional<std::uint64_t> pin_order;
  std::string alias;
  std::string memo;
  std::optional<std::string> saved_login;
  std::optional<Preset> quality;
  // Lets the tests compare whole cards and lists of cards in one expectation.
  bool operator==(const Card&) const = default;
};

Card make_card(std::string server, std::string address, std::string name, bool favorite,
               std::optional<std::uint64_t> pin_order = {}, std::string alias = {}, std::string memo = {},
               std::optional<std::string> saved_login = {}, std::optional<Preset> quality = {}) {
  return Card{std::move(server), std::move(address), std::move(name), favorite, pin_order,
              std::move(alias), std::move(memo), std::move(saved_login), quality};
}

// The order of the entries counts twice: it is the order of values in the array form and the order
// in which keys are written. The writers of the three optionals dereference them, so each of these
// entries ends with a predicate that leaves the field out when unset.
constexpr JsonField<Card> kCardFields[] = {
    {"server", FieldPresence::required, [](JsonReader& in, Card& c) { c.server = in.read_string(); },
     [](JsonWriter& out, const Card& c) { out.string(c.server); }},
    {"address", FieldPresence::required, [](JsonReader& in, Card& c) { c.address = in.read_string(); },
     [](JsonWriter& out, const Card& c) { out.string(c.address); }},
    {"name", FieldPresence::required, [](JsonReader& in, Card& c) { c.name = in.read_string(); },
     [](JsonWriter& out, const Card& c) { out.string(c.name); }},
    {"favorite", FieldPresence::required, [](JsonReader& in, Card& c) { c.favorite = in.read_bool(); },
     [](JsonWriter& out, const Card& c) { out.boolean(c.favorite); }},
    {"pin_order", FieldPresence::defaulted,
     [](JsonReader& in, Card& c) { c.pin_order = in.read_optional([](JsonReader& in) { return in.read_u64(); }); },
     [](JsonWriter& out, const Card& c) { out.unsigned_integer(*c.pin_order); },
     [](const Card& c) { return !c.pin_order; }},
    {"alias", FieldPresence::defaulted, [](JsonReader& in, Card& c) { c.alias = in.read_string(); },
     [](JsonWriter& out, const Card& c) { out.string(c.alias); }},
    {"memo", FieldPresence::defaulted, [](JsonReader& in, Card& c) { c.memo = in.read_string(); },
     [](JsonWriter& out, const Card& c) { out.string(c.memo); }},
    {"saved_login", FieldPresence::defaulted,
     [](JsonReader& in, Card& c) { c.saved_login = in.read_optional([](JsonReader& in) { return in.read_string(); }); },
     [](JsonWriter& out, const Card& c) { out.string(*c.saved_login); },
     [](const Card& c) { return !c.saved_login; }},
    {"quality", FieldPresence::defaulted,
     [](JsonReader& in, Card& c) { c.quality = in.read_optional(read_preset); },
     [](JsonWriter& out, const Card& c) { out.string(kPresetNames[static_cast<int>(*c.quality)]); },
     [](const Card& c) { return !c.quality; }},
};
// The name given here, not the C++ type's name, appears in messages such as "expected struct
// Contact".
constexpr JsonRecord<Card> kCardRecord{"Contact", kCardFields};

// Runs the same card reader as read_card_values, but over text, so its errors carry a line and
// column.
std::vector<Card> read_cards(std::string_view text) {
  return read_json_text(text, [](JsonReader& in) {
    return in.read_vector([](JsonReader& in) { return in.read_record(kCardRecord); });
  });
}

std::vector<Card> read_card_values(const nlohmann::json& value) {
  return read_json_value(value, [](JsonReader& in) {
    return in.read_vector([](JsonReader& in) { return in.read_record(kCardRecord); });
  });
}

// The salt's length is part of its type, while the key's length of 32 is given only when it is
// read.
struct Secretish {
  std::array<std::uint8_t, 16> salt{};
  SecretBytes key;
};

constexpr JsonField<Secretish> kSecretishFields[] = {
    {"salt", FieldPresence::required, [](JsonReader& in, Secretish& p) { p.salt = in.read_byte_array<16>(); },
     [](JsonWriter& out, const Secretish& p) { out.bytes(p.salt); }},
    {"key", FieldPresence::required, [](JsonReader& in, Secretish& p) { in.read_secret_bytes(p.key, 32); },
     [](JsonWriter& out, const Secretish& p) { out.bytes(p.key); }},
};
constexpr JsonRecord<Secretish> kSecretishRecord{"Password", kSecretishFields};

// Its fields have no writers, so this record is only read in these tests.
struct Holder {
  std::string secret;
  std::optional<Secretish> password;
};

// The password is declared optional, not defaulted. In an object both may be missing, but in the
// array form an optional field still needs its place.
constexpr JsonField<Holder> kHolderFields[] = {
    {"secret", FieldPresence::required, [](JsonReader& in, Holder& d) { d.secret = in.read_string(); }},
    {"password", FieldPresence::optional,
     [](JsonReader& in, Holder& d) {
       d.password = in.read_optional([](JsonReader& in) { return in.read_record(kSecretishRecord); });
     }},
};
constexpr JsonRecord<Holder> kHolderRecord{"Device", kHolderFields};

// The token goes into a SecretString through read_secret_string; the other texts are read as
// ordinary strings.
struct Session {
  SecretString token;
  std::string origin;
  std::string email;
  std::uint64_t expires = 0;
};

constexpr JsonField<Session> kSessionFields[] = {
    {"token", FieldPresence::required, [](JsonReader& in, Session& s) { s.token = in.read_secret_string(); }},
    {"origin", FieldPresence::required, [](JsonReader& in, Session& s) { s.origin = in.read_string(); }},
    {"email", FieldPresence::defaulted, [](JsonReader& in, Session& s) { s.email = in.read_string(); }},
    {"expires", FieldPresence::required, [](JsonReader& in, Session& s) { s.expires = in.read_u64(); }},
};
constexpr JsonRecord<Session> kSessionRecord{"Login", kSessionFields};

// The message of the qb::Error that `action` throws, or "no error".
template <typename F>
std::string failure_of(F&& action) {
  // Only qb::Error is turned into text. Another exception type would leave the helper and fail the
  // test.
  try {
    action();
  } catch (const Error& e) {
    return e.message();
  }
  return "no error";
}

std::string card_failure(std::string_view text) {
  return failure_of([&] { read_cards(text); });
}

// "at line 1 column C" for the byte that `marker` starts at (its first occurrence after `from`).
std::string at_marker(std::string_view text, std::string_view marker, std::size_t from = 0) {
  // find counts from 0 and columns from 1, hence the + 1. The result starts with a blank so that
  // it can be appended to a message.
  const std::size_t i = text.find(marker, from);
  EXPECT_NE(i, std::string_view::npos) << marker;
  return " at line 1 column " + std::to_string(i + 1);
}

// "at line 1 column C" for the last byte of `marker`.
std::string after_marker(std::string_view text, std::string_view marker) {
  // The 0-based start plus the length is the 1-based column of the marker's last byte. In the
  // duplicate-key case the marker with its comma starts at 14 and is 9 bytes long, which gives
  // column 23, the second key's closing quote.
  const std::size_t i = text.find(marker);
  EXPECT_NE(i, std::string_view::npos) << marker;
  return " at line 1 column " + std::to_string(i + marker.size());
}

// Gives a comma-separated list without brackets: numbers(3) is "0,0,0", and a count of 0 gives an
// empty text.
std::string numbers(std::size_t count, std::string_view each = "0") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += each;
  }
  return out;
}

// The closing brace is left off on purpose, so that card_with can add further keys to the same
// object.
constexpr std::string_view kMinimalCard = R"({"server":"s","address":"a","name":"n","favorite":false)";

std::string card_with(std::string_view more) { return "[" + std::string(kMinimalCard) + "," + std::string(more) + "}]"; }

TEST(JsonRecordText, ReadsObjectsWithKeysInAnyOrderAndDefaults) {
  // The first object has its required keys in reverse order and none of the defaulted ones. The
  // second has its defaulted keys first and sets every field.
  const auto cards = read_cards(
      R"([{"favorite":true,"name":"PC","address":"D-1","server":"wss://x"},)"
      R"( {"quality":"sharp","memo":"메모","alias":"집","pin_order":3,"saved_login":"ab",)"
      R"(  "server":"s","address":"a","name":"n","favorite":false}])");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0], (make_card("wss://x", "D-1", "PC", true)));
  EXPECT_EQ(cards[1], (make_card("s", "a", "n", false, 3, "집", "메모", "ab", Preset::sharp)));
}

TEST(JsonRecordText, SkipsUnknownKeysWithWhateverTheyHold) {
  // The skipped text contains closing brackets and an escaped quote inside a string; they must not
  // end the skipped value early. An unknown key also comes last, so the record has to close
  // properly after a skip.
  const auto cards = read_cards(
      R"([{"x":{"a":[1,{"b":null},-2.5e-3,"]}\"\u0041"],"c":{}},"server":"s","y":[[[]]],)"
      R"("address":"a","z":"\ud83d\ude00","name":"n","w":true,"favorite":false,"v":null}])");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0], (make_card("s", "a", "n", false)));
}

TEST(JsonRecordText, NullAndMissingOptionalsAreAbsent) {
  // An explicit null and a missing key give the same result for an optional field.
  const auto cards = read_cards(card_with(R"("pin_order":null,"saved_login":null,"quality":null)"));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_FALSE(cards[0].pin_order);
  EXPECT_FALSE(cards[0].saved_login);
  EXPECT_FALSE(cards[0].quality);
  // An enum value may also be written as an object with the variant's name as its only key and
  // null as its content.
  EXPECT_EQ(read_cards(card_with(R"("quality":{"sharp":null})"))[0].quality, Preset::sharp);
  EXPECT_EQ(read_cards(card_with(R"("quality": { "eco" : null } )"))[0].quality, Preset::eco);
}

TEST(JsonRecordText, ArrayFormTakesFieldsInOrderWithDefaultedTail) {
  // Four values cover the required fields, and the five defaulted ones at the end may be left off.
  EXPECT_EQ(read_cards(R"([["s","a","n",true]])")[0], (make_card("s", "a", "n", true)));
  EXPECT_EQ(read_cards(R"([["s","a","n",true,7,"al","me","sl","original"]])")[0],
            (make_card("s", "a", "n", true, 7, "al", "me", "sl", Preset::original)));
  // In the array form a field cannot be skipped by name, so null holds the place of pin_order to
  // reach alias.
  EXPECT_EQ(read_cards(R"([["s","a","n",false,null,"al"]])")[0], (make_card("s", "a", "n", false, {}, "al")));
}

// The text goes in and the expected text comes out: for the reader a whole error message, for the
// writer tests its JSON output.
struct FailureCase {
  std::string text;
  std::string expected;
};

TEST(JsonRecordText, FailuresOfAContactListNameTheFaultAndItsPlace) {
  // Ten values for nine fields; the error points at the tenth.
  const std::string too_long = R"([["s","a","n",true,7,"al","me","sl","sharp",1]])";
  const std::string trailing_comma = R"([["s","a","n",true,]])";
  const std::string dup = R"([{"server":"a","server":"b"}])";
  // The blank before the colon moves the reported column one further than in the case above, to
  // the blank itself.
  const std::string dup_spaced = R"([{"server":"a","server" :"b"}])";
  const std::string bad_quality = card_with(R"("quality":"Eco")");
  const std::string number_quality = card_with(R"("quality":5)");
  const std::string data_quality = card_with(R"("quality":{"sharp":1})");
  const std::string pin_negative = card_with(R"("pin_order":-1)");
  // This is 2 to the power of 64, one more than an unsigned 64-bit integer holds. The parser
  // therefore reads it as a floating point number, and the message names it as one.
  const std::string pin_too_big = card_with(R"("pin_order":18446744073709551616)");
  const std::string favorite_text = R"([{"favorite":"yes"}])";
  const std::string alias_null = card_with(R"("alias":null)");
  const std::string two_variants = card_with(R"("quality":{"sharp":null,"eco":null})");
  const std::string open_variant = R"([{"quality":{"sharp":null)";
  const std::string empty_variant = card_with(R"("quality":{})");
  const std::string number_variant = card_with(R"("quality":{1:null})");
  // Both objects are incomplete; the message must be that of the first, placed at its closing
  // brace in column 15.
  const std::string late_missing = R"([{"server":"s"}, {"server":"s","name":"n"}])";
  // A scalar of the wrong kind is placed at its last byte: null in "[null]" spans columns 2 to 5
  // and is reported at 5. A container of the wrong kind is refused before it is entered, which is
  // why "{}" gives column 0. A missing field is noticed at the record's closing bracket. After a
  // line break the column starts again from 0.
  const FailureCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[] []", "trailing characters at line 1 column 4"},
      {"[] \n x", "trailing characters at line 2 column 2"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[5]", "invalid type: integer `5`, expected struct Contact at line 1 column 2"},
      {R"(["x"])", "invalid type: string \"x\", expected struct Contact at line 1 column 4"},
      {"[null]", "invalid type: null, expected struct Contact at line 1 column 5"},
      {"[true]", "invalid type: boolean `true`, expected struct Contact at line 1 column 5"},
      {"[1.5]", "invalid type: floating point `1.5`, expected struct Contact at line 1 column 4"},
      {"[{}]", "missing field `server` at line 1 column 3"},
      {R"([{"server":"s"}])", "missing field `address` at line 1 column 15"},
      {late_missing, "missing field `address` at line 1 column 15"},
      {dup, "duplicate field `server`" + after_marker(dup, R"(,"server")")},
      {dup_spaced, "duplicate field `server`" + after_marker(dup_spaced, R"(,"server" )")},
      {R"([["s","a","n"]])", "invalid length 3, expected struct Contact with 9 elements at line 1 column 14"},
      {"[[]]", "invalid length 0, expected struct Contact with 9 elements at line 1 column 3"},
      {too_long, "trailing characters" + at_marker(too_long, "1]]")},
      {trailing_comma, "trailing comma" + at_marker(trailing_comma, "]]")},
      {bad_quality, "unknown variant `Eco`, expected one of `eco`, `auto`, `sharp`, `original`" +
                        after_marker(bad_quality, R"("Eco")")},
      {number_quality, "expected value" + at_marker(number_quality, "5}")},
      {data_quality, "invalid type: integer `1`, expected unit" + at_marker(data_quality, "1}")},
      {pin_negative, "invalid value: integer `-1`, expected u64" + after_marker(pin_negative, "-1")},
      {pin_too_big, "invalid type: floating point `1.8446744073709552e19`, expected u64" +
                        after_marker(pin_too_big, "18446744073709551616")},
      {favorite_text, "invalid type: string \"yes\", expected a boolean" + after_marker(favorite_text, R"("yes")")},
      {alias_null, "invalid type: null, expected a string" + after_marker(alias_null, "null")},
      {"[{\"server\":\"s\",\n \"address\":1}]", "invalid type: integer `1`, expected a string at line 2 column 12"},
      {"[\r\n\r\n  5]", "invalid type: integer `5`, expected struct Contact at line 3 column 3"},
      {two_variants, "expected value" + after_marker(two_variants, R"({"sharp":null)")},
      {open_variant, "EOF while parsing an object" + after_marker(open_variant, "null")},
      {empty_variant, "expected value" + at_marker(empty_variant, "}}")},
      {number_variant, "invalid type: integer `1`, expected variant identifier" + after_marker(number_variant, "{1")},
  };
  for (const auto& c : cases) EXPECT_EQ(card_failure(c.text), c.expected) << c.text;
}

TEST(JsonRecordText, SyntaxErrorsAndTheirPlaces) {
  const FailureCase cases[] = {
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1}})", "trailing characters at line 1 column 8"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\xff", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"123456789012345678901234567890e300", "number out of range at line 1 column 34"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"]", "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { parse_json_value(c.text); }), c.expected) << c.text;
  }
}

// The values of unknown keys are checked for syntax but not stored, so some messages differ from
// those of a parsed value: "[1,]" gives "trailing comma" when parsed and "expected value" when
// skipped.
TEST(JsonRecordText, SkippedValuesFollowTheirOwnRules) {
  // Inside a skipped value a comma before a closing bracket is a missing value or key, and the
  // depth is not limited.
  const FailureCase cases[] = {
      {R"([{"x":[1,]}])", "expected value at line 1 column 10"},
      {R"([{"x":{"a":1,}}])", "key must be a string at line 1 column 14"},
      {R"([{"x":-}])", "invalid number at line 1 column 8"},
      {R"([{"x":1.}])", "invalid number at line 1 column 9"},
      {"[{\"x\":\"a\x01\"}]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"([{"x":"\u00G0"}])", "invalid escape at line 1 column 13"},
      {R"([{"x":[1 2]}])", "expected `,` or `]` at line 1 column 10"},
      {R"([{"x":{"a" 1}}])", "expected `:` at line 1 column 12"},
      {R"([{"x":[)", "EOF while parsing a list at line 1 column 7"},
      {R"([{"x":[1)", "EOF while parsing a list at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(card_failure(c.text), c.expected) << c.text;

  // Numbers too large for a double and lone surrogates pass when skipped.
  const std::string deep = std::string(R"([{"x":)") + std::string(5000, '[') + std::string(5000, ']') +
                           R"(,"y":1e999,"z":"\udc00",)" + std::string(kMinimalCard.substr(1)) + "}]";
  // The skipped part is nested 5000 deep, far beyond what a parsed value may have. The minimal
  // card is joined without its opening brace because the object is already open at that point.
  EXPECT_EQ(read_cards(deep).size(), 1u);
}

TEST(JsonRecordText, NestingBeyondTheLimitFails) {
  // 127 open containers are the most that parsing accepts; the opening bracket of the 128th raises
  // the error.
  EXPECT_NO_THROW(parse_json_value(std::string(127, '[') + std::string(127, ']')));
  EXPECT_EQ(failure_of([] { parse_json_value(std::string(128, '[') + std::string(128, ']')); }),
            "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each level adds the five bytes {"a": to the text. After 127 levels 635 bytes are read, so the
  // brace of the 128th stands in column 636. The objects are not closed, since the error comes
  // first.
  for (int i = 0; i < 128; ++i) objects += R"({"a":)";
  EXPECT_EQ(failure_of([&] { parse_json_value(objects); }), "recursion limit exceeded at line 1 column 636");
  // The depth is given back when a container closes.
  std::string wide = "[";
  // Each of the 500 elements opens three containers. They never stand more than four deep together
  // with the outer list, but a depth that was not given back would pass the limit after some forty
  // elements.
  for (int i = 0; i < 500; ++i) wide += std::string(i ? "," : "") + "[[{}]]";
  EXPECT_EQ(parse_json_value(wide + "]").size(), 500u);
}

// The number read (as decimal text) or the error text.
using NumberRead = std::string (*)(JsonReader&);

// Numbers and errors both come back as text, so that one table can hold successes and failures of
// all integer widths.
std::string number_outcome(const std::string& text, NumberRead read) {
  try {
    return read_json_text(text, read);
  } catch (const Error& e) {
    return e.message();
  }
}

struct NumberCase {
  NumberRead read;
  std::string text;
  std::string expected;
};

TEST(JsonRecordText, IntegersAtTheEdgesOfTheirTypes) {
  // Each type is tried at its limits and just outside them.
  const NumberRead u8 = [](JsonReader& in) { return std::to_string(in.read_u8()); };
  const NumberRead u16 = [](JsonReader& in) { return std::to_string(in.read_u16()); };
  const NumberRead u32 = [](JsonReader& in) { return std::to_string(in.read_u32()); };
  const NumberRead u64 = [](JsonReader& in) { return std::to_string(in.read_u64()); };
  const NumberRead i32 = [](JsonReader& in) { return std::to_string(in.read_i32()); };
  const NumberRead i64 = [](JsonReader& in) { return std::to_string(in.read_i64()); };
  // The wording follows how the number was parsed. 9223372036854775808 still fits an unsigned
  // 64-bit integer and is called an integer that i64 cannot take, while one below the i64 minimum
  // fits no integer type and is called a floating point. "-0" is kept as -0.0, which preserves its
  // sign and makes every integer reader refuse it. "1.0" and "1e2" are refused as well: a fraction
  // or an exponent makes a number a float, even when its value is whole.
  const NumberCase cases[] = {
      {u64, "0", "0"},
      {u64, " 18446744073709551615 ", "18446744073709551615"},
      {u64, "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {u64, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {u64, "-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {u64, "1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
      {u64, "1e2", "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {u64, "\"5\"", "invalid type: string \"5\", expected u64 at line 1 column 3"},
      {u64, "null", "invalid type: null, expected u64 at line 1 column 4"},
      {u64, "[1]", "invalid type: sequence, expected u64 at line 1 column 0"},
      {i64, "9223372036854775807", "9223372036854775807"},
      {i64, "-9223372036854775808", "-9223372036854775808"},
      {i64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {i64, "-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
      {i64, "-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2"},
      {u8, "255", "255"},
      {u8, "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {u8, "-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {u16, "65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {u32, "4294967295", "4294967295"},
      {u32, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {i32, "-2147483648", "-2147483648"},
      {i32, "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {i32, "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_outcome(c.text, c.read), c.expected) << c.text;
}

TEST(JsonRecordText, FloatsAndParsedNumberKinds) {
  // Unlike the integer readers, read_f64 takes both spellings, so 5 and -5 are accepted.
  auto f64 = [](std::string_view text) { return read_json_text(text, [](JsonReader& in) { return in.read_f64(); }); };
  EXPECT_EQ(f64("5"), 5.0);
  EXPECT_EQ(f64("-5"), -5.0);
  EXPECT_EQ(f64("0.1"), 0.1);
  EXPECT_EQ(f64("2.5E-3"), 0.0025);
  // Too small a number becomes zero without an error, whereas too large a one is out of range.
  EXPECT_EQ(f64("1e-400"), 0.0);
  // -0.0 and 0.0 compare equal, so only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(f64("-1e-400")));
  // With a zero mantissa the huge exponent has no effect; 1e99999999999 fails.
  EXPECT_EQ(f64("0e99999999999"), 0.0);
  EXPECT_EQ(f64("1.7976931348623157e308"), 1.7976931348623157e308);
  EXPECT_EQ(failure_of([&] { f64("true"); }), "invalid type: boolean `true`, expected f64 at line 1 column 4");

  // The values test the kind that parsing picks: unsigned for a plain 5, signed for a negative
  // one, and float for a fraction or for an integer outside 64 bits.
  const auto value = parse_json_value(R"([5,-5,5.0,18446744073709551616,-9223372036854775808])");
  EXPECT_TRUE(value[0].is_number_unsigned());
  // The library's is_number_integer is also true for unsigned numbers, so the second condition is
  // needed to tell the signed kind.
  EXPECT_TRUE(value[1].is_number_integer() && !value[1].is_number_unsigned());
  EXPECT_TRUE(value[2].is_number_float());
  EXPECT_TRUE(value[3].is_number_float());
  EXPECT_EQ(value[4].get<std::int64_t>(), INT64_MIN);
}

TEST(JsonRecordText, StringsDecodeEscapesAndSurrogatePairs) {
  auto text = [](std::string_view json) { return read_json_text(json, [](JsonReader& in) { return in.read_string(); }); };
  // All eight short escapes, among them the slash, which may be escaped but need not be.
  EXPECT_EQ(text(R"("a\"b\\c\/d\b\f\n\r\t")"), "a\"b\\c/d\b\f\n\r\t");
  // Hex digits of either case give the same character. U+AC00 becomes the three UTF-8 bytes ea b0
  // 80.
  EXPECT_EQ(text(R"("\u0041\u00e9\u00E9\uAC00")"), "A\xc3\xa9\xc3\xa9\xea\xb0\x80");
  // The two escapes are one surrogate pair for U+1F600 and must come out as a single four-byte
  // sequence, not as two of three bytes.
  EXPECT_EQ(text(R"("\ud83d\ude00!")"), "\xf0\x9f\x98\x80!");
  // The expected string is built with a length, because a literal with only a zero in it would
  // compare as empty.
  EXPECT_EQ(text(R"("\u0000")"), std::string(1, '\0'));
  EXPECT_EQ(text("\"한글 \x7f\""), "한글 \x7f");
}

TEST(JsonRecordText, TypeErrorsQuoteStringsInTheirDebugForm) {
  auto failure = [](std::string_view json) {
    return failure_of([&] { read_json_text(json, [](JsonReader& in) { return in.read_u64(); }); });
  };
  EXPECT_EQ(failure(R"("a\"b\\c\nd\te\r\u0000")"),
            R"(invalid type: string "a\"b\\c\nd\te\r\0", expected u64 at line 1 column 23)");
  EXPECT_EQ(failure(R"("\u0001\u007f\u00a0\u200b 한글")"),
            "invalid type: string \"\\u{1}\\u{7f}\\u{a0}\\u{200b} 한글\", expected u64 at line 1 column 33");
}

TEST(JsonRecordText, RecordsNestedInRecords) {
  const std::string salt = "[" + numbers(16, "1") + "]";
  const std::string key = "[" + numbers(32, "255") + "]";
  // The inner record has its keys in reverse order and an unknown one at the end, so reordering
  // and skipping must also work one level down.
  const auto holder = read_json_text(R"({"password":{"key":)" + key + R"(,"salt":)" + salt + R"(,"x":0},"secret":"s"})",
                                     kHolderRecord);
  EXPECT_EQ(holder.secret, "s");
  ASSERT_TRUE(holder.password);
  EXPECT_EQ(holder.password->salt[15], 1);
  ASSERT_EQ(holder.password->key.size(), 32u);
  EXPECT_EQ(holder.password->key[31], 255);

  // null, a missing key and null in the array form all leave the password unset.
  EXPECT_FALSE(read_json_text(R"({"secret":"s","password":null})", kHolderRecord).password);
  EXPECT_FALSE(read_json_text(R"({"secret":"s"})", kHolderRecord).password);
  EXPECT_FALSE(read_json_text(R"(["s",null])", kHolderRecord).password);
  // An optional field is still required in the array form.
  EXPECT_EQ(failure_of([] { read_json_text(R"(["s"])", kHolderRecord); }),
            "invalid length 1, expected struct Device with 2 elements at line 1 column 5");
  // The column is that of the closing brace, since only there is it certain that the key does not
  // come.
  EXPECT_EQ(failure_of([] { read_json_text(R"({"password":null})", kHolderRecord); }),
            "missing field `secret` at line 1 column 17");
}

TEST(JsonRecordText, ByteArraysHaveExactLengths) {
  // Takes the two lists without their brackets, so that each case can spoil one of them.
  auto password = [](const std::string& salt, const std::string& key) {
    return R"({"salt":[)" + salt + R"(],"key":[)" + key + "]}";
  };
  const std::string good_key = numbers(32);
  // A list that is too short is noticed at its closing bracket.
  const std::string short_salt = password(numbers(15), good_key);
  // The 17th element is refused where it starts, before its value matters.
  const std::string long_salt = password(numbers(16) + ",7", good_key);
  // 256 is the first value that does not fit a byte; it stands last, after 31 good ones.
  const std::string big = password(numbers(16), numbers(31) + ",256");
  const std::string negative = password(numbers(16), "-1," + numbers(31));
  const std::string fraction = password("0.5," + numbers(15), good_key);
  const std::string hex = R"({"salt":"00ff","key":[]})";
  const FailureCase cases[] = {
      {short_salt, "invalid length 15, expected an array of length 16" + after_marker(short_salt, "0]")},
      {long_salt, "trailing characters" + at_marker(long_salt, "7]")},
      {big, "invalid value: integer `256`, expected u8" + after_marker(big, "256")},
      {negative, "invalid value: integer `-1`, expected u8" + after_marker(negative, "-1")},
      {fraction, "invalid type: floating point `0.5`, expected u8" + after_marker(fraction, "0.5")},
      {hex, "invalid type: string \"00ff\", expected an array of length 16 at line 1 column 14"},
      {R"({"salt":null})", "invalid type: null, expected an array of length 16 at line 1 column 12"},
      {R"({"salt":[)" + numbers(16) + "]}", "missing field `key`" + after_marker(R"({"salt":[)" + numbers(16) + "]}", "]}")},
      {R"([[)" + numbers(16) + "]]", "invalid length 1, expected struct Password with 2 elements" +
                                         after_marker("[[" + numbers(16) + "]]", "]]")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { read_json_text(c.text, kSecretishRecord); }), c.expected) << c.text;
  }
  // Both levels use the array form, and blanks are allowed between all tokens as well as around
  // the whole text.
  const auto p = read_json_text(R"(  [ [)" + numbers(16, "9") + "] , [" + numbers(32, "8") + "] ]\n", kSecretishRecord);
  EXPECT_EQ(p.salt[0], 9);
  EXPECT_EQ(p.key[0], 8);
}

TEST(JsonRecordText, SecretStringsAndDefaultedFields) {
  const auto session = read_json_text(
      R"({"expires":1700000000000,"origin":"https://x","token":"ab\u0063d","extra":[1]})", kSessionRecord);
  EXPECT_EQ(session.token.view(), "abcd");
  EXPECT_EQ(session.email, "");
  EXPECT_EQ(session.expires, 1700000000000u);
  // The wrong type is reported before the missing origin and expires, because fields are read as
  // they come.
  EXPECT_EQ(failure_of([] { read_json_text(R"({"token":5})", kSessionRecord); }),
            "invalid type: integer `5`, expected a string at line 1 column 10");
  EXPECT_EQ(failure_of([] { read_json_text(R"({"token":"t","origin":"o","expires":1.5})", kSessionRecord); }),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 39");
  EXPECT_EQ(read_json_text(R"(["t","o","e@x",9])", kSessionRecord).email, "e@x");
}

TEST(JsonRecordText, KeysAreMatchedAfterUnescaping) {
  // The first key spells its e as an escape and still matches. "Server" differs in case, so it is
  // an unknown key and does not overwrite the value.
  const auto cards = read_cards(R"([{"serv\u0065r":"s","address":"a","name":"n","favorite":true,"Server":"x"}])");
  EXPECT_EQ(cards[0].server, "s");
}

TEST(JsonRecordText, TuplesMapsAndCustomFailures) {
  auto triple = [](std::string_view text) {
    return read_json_text(text, [](JsonReader& in) {
      std::vector<std::string> parts;
      // The callback runs once per position and has to read exactly one value each time.
      in.read_tuple(3, [&](std::size_t) { parts.push_back(in.read_string()); });
      return parts;
    });
  };
  EXPECT_EQ(triple(R"(["a","b","c"])"), (std::vector<std::string>{"a", "b", "c"}));
  // Too few elements show at the closing bracket, column 9; in the next case the extra fourth one
  // is reported where it starts, column 14.
  EXPECT_EQ(failure_of([&] { triple(R"(["a","b"])"); }), "invalid length 2, expected a tuple of size 3 at line 1 column 9");
  EXPECT_EQ(failure_of([&] { triple(R"(["a","b","c","d"])"); }), "trailing characters at line 1 column 14");
  EXPECT_EQ(failure_of([&] { triple(R"({"a":1})"); }), "invalid type: map, expected a tuple of size 3 at line 1 column 0");

  auto map = [](std::string_view text) {
    return read_json_text(text, [](JsonReader& in) {
      std::vector<std::pair<std::string, std::uint64_t>> entries;
      // Entries are handed over in the order of the text, and a repeated key comes twice. Sorting
      // or refusing duplicates is left to the callback.
      in.read_map([&](std::string_view key) { entries.emplace_back(key, in.read_u64()); });
      return entries;
    });
  };
  EXPECT_EQ(map(R"({"b":1,"a":2,"b":3})"),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 1}, {"a", 2}, {"b", 3}}));
  EXPECT_EQ(failure_of([&] { map("[]"); }), "invalid type: sequence, expected a map at line 1 column 0");

  // A caller's own data error is placed at the end of the enclosing value, or carries no place
  // at the top level.
  static constexpr JsonField<std::string> kCodeFields[] = {
      {"code", FieldPresence::required, [](JsonReader& in, std::string& code) {
         code = in.read_string();
         // fail raises the caller's own message. The reader adds the place when it leaves the
         // record: for {"code":"12"} that is the closing brace in column 13.
         if (code.size() != 8) in.fail("not an access code");
       }}};
  static constexpr JsonRecord<std::string> kCodeRecord{"Code", kCodeFields};
  EXPECT_EQ(failure_of([&] { read_json_text(R"({"code":"12"} )", kCodeRecord); }),
            "not an access code at line 1 column 13");
  EXPECT_EQ(failure_of([] { read_json_text("\"12\"", [](JsonReader& in) { in.read_string(); in.fail("plain"); }); }),
            "plain");
}

// Reads values that are already parsed. The accepted forms match those of text, but no error can
// name a line or column.
TEST(JsonRecordValue, SameRulesWithoutPositions) {
  using nlohmann::json;
  // The braces around 1 and 2 make an array here, so the unknown key holds a container that must
  // be passed over.
  const json card = {{"server", "s"}, {"address", "a"}, {"name", "n"}, {"favorite", true}, {"other", {1, 2}}};
  EXPECT_EQ(read_card_values(json::array({card}))[0], (make_card("s", "a", "n", true)));
  EXPECT_EQ(read_card_values(json::parse(R"([["s","a","n",false,1]])"))[0], (make_card("s", "a", "n", false, 1)));
  EXPECT_EQ(read_card_values(json::parse(R"([{"server":"s","address":"a","name":"n","favorite":true,"quality":{"auto":null}}])"))[0].quality,
            Preset::automatic);

  auto failure = [](std::string_view text) { return failure_of([&] { read_card_values(json::parse(text)); }); };
  // A few wordings differ from the text reader's. Ten values for nine fields give "expected fewer
  // elements in array" instead of "trailing characters", and a number as quality gives "expected
  // string or map" instead of "expected value".
  const FailureCase cases[] = {
      {"{}", "invalid type: map, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected struct Contact"},
      {"[-5]", "invalid type: integer `-5`, expected struct Contact"},
      {"[null]", "invalid type: null, expected struct Contact"},
      {"[{}]", "missing field `server`"},
      {R"([["s","a","n"]])", "invalid length 3, expected struct Contact with 9 elements"},
      {R"([["s","a","n",true,7,"al","me","sl","sharp",1]])", "invalid length 10, expected fewer elements in array"},
      {card_with(R"("quality":5)"), "invalid type: integer `5`, expected string or map"},
      {card_with(R"("quality":"best")"), "unknown variant `best`, expected one of `eco`, `auto`, `sharp`, `original`"},
      {card_with(R"("quality":{"sharp":1})"), "invalid type: integer `1`, expected unit"},
      {card_with(R"("quality":{"sharp":null,"eco":null})"), "invalid value: map, expected map with a single key"},
      {card_with(R"("quality":{"best":null})"), "unknown variant `best`, expected one of `eco`, `auto`, `sharp`, `original`"},
      {card_with(R"("pin_order":-1)"), "invalid value: integer `-1`, expected u64"},
      {card_with(R"("pin_order":2.0)"), "invalid type: floating point `2.0`, expected u64"},
      {card_with(R"("alias":null)"), "invalid type: null, expected a string"},
      // Keys are visited in ascending order: "alias" fails before "favorite".
      {R"([{"favorite":"x","alias":1}])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.expected) << c.text;
}

TEST(JsonRecordValue, ByteArraysAndNumbersBuiltInCode) {
  using nlohmann::json;
  // Built from int vectors, these elements are stored as signed integers, unlike those of parsed
  // text, and must still be accepted as bytes.
  const json salt = json(std::vector<int>(16, 1));
  const json key = json(std::vector<int>(32, 2));
  const auto p = read_json_value(json{{"salt", salt}, {"key", key}}, kSecretishRecord);
  EXPECT_EQ(p.salt[0], 1);
  EXPECT_EQ(p.key[31], 2);
  // One element too few is reported with the exact length wanted; one too many, in the next check,
  // only asks for fewer.
  EXPECT_EQ(failure_of([&] { read_json_value(json{{"salt", std::vector<int>(15, 1)}, {"key", key}}, kSecretishRecord); }),
            "invalid length 15, expected an array of length 16");
  EXPECT_EQ(failure_of([&] { read_json_value(json{{"salt", std::vector<int>(17, 1)}, {"key", key}}, kSecretishRecord); }),
            "invalid length 17, expected fewer elements in array");
  EXPECT_EQ(failure_of([&] { read_json_value(json{{"salt", salt}, {"key", "00"}}, kSecretishRecord); }),
            "invalid type: string \"00\", expected an array of length 32");

  auto u64 = [](const json& v) { return read_json_value(v, [](JsonReader& in) { return in.read_u64(); }); };
  EXPECT_EQ(u64(json(5)), 5u);  // a signed integer built in code
  EXPECT_EQ(u64(json(UINT64_MAX)), UINT64_MAX);
  EXPECT_EQ(failure_of([&] { u64(json(-1)); }), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(failure_of([&] { u64(json(1e23)); }), "invalid type: floating point `1e23`, expected u64");
  EXPECT_EQ(failure_of([&] { u64(json(true)); }), "invalid type: boolean `true`, expected u64");
  // 3000000000 fits the 64-bit value it is stored in but exceeds the i32 maximum of 2147483647.
  EXPECT_EQ(failure_of([&] { read_json_value(json(3000000000LL), [](JsonReader& in) { return in.read_i32(); }); }),
            "invalid value: integer `3000000000`, expected i32");
  const auto session = read_json_value(json{{"token", "t"}, {"origin", "o"}, {"expires", 1}}, kSessionRecord);
  EXPECT_EQ(session.token.view(), "t");
}

TEST(JsonValueParse, LastOfRepeatedKeysCounts) {
  // A parsed value keeps the later 2 for the repeated key. Reading the same kind of text directly
  // into a record would fail with "duplicate field".
  const auto value = parse_json_value(R"( {"a":1,"b":{"c":[true,null,"x"]},"a":2} )");
  EXPECT_EQ(value["a"], 2);
  EXPECT_EQ(value["b"]["c"], nlohmann::json({true, nullptr, "x"}));
}

TEST(UnknownVariantText, NamesOneTwoOrMany) {
  // The list of names is worded by its length: one alone, two joined with "or", and three or more
  // after "one of".
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"a", "b"};
  EXPECT_EQ(unknown_variant_text("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant_text("x", two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant_text("", kPresetNames), "unknown variant ``, expected one of `eco`, `auto`, `sharp`, `original`");
}

struct Pair {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};
constexpr JsonField<Pair> kPairFields[] = {
    {"a", FieldPresence::required, [](JsonReader& in, Pair& p) { p.a = in.read_u64(); }},
    {"b", FieldPresence::required, [](JsonReader& in, Pair& p) { p.b = in.read_u64(); }},
};
// Reject turns an unknown key into an error. The records above leave this argument out and skip
// such keys.
constexpr JsonRecord<Pair> kStrictPair{"Pair", kPairFields, UnknownFields::reject};

TEST(JsonRecordStrict, UnknownKeysFailBehindTheKeyInTextAndWithoutPlaceInValues) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The error stands at the closing quote of the key, column 10 in the first case, because the key
  // is judged before its value is read. In the second case the object behind the key is therefore
  // never entered.
  const Case cases[] = {
      {R"({"a":1,"x":2,"b":3})", "unknown field `x`, expected `a` or `b` at line 1 column 10"},
      {R"({"x":{"a":1},"a":1,"b":3})", "unknown field `x`, expected `a` or `b` at line 1 column 4"},
      // A duplicate or a missing field still reads as in any record.
      {R"({"a":1,"a":2,"b":3})", "duplicate field `a` at line 1 column 10"},
      {R"({"a":1})", "missing field `b` at line 1 column 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      read_json_text(c.text, kStrictPair);
      // Reached only when the text was accepted, which would otherwise pass unnoticed.
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
  // Strictness concerns unknown names only; the order of the keys stays free.
  const Pair both = read_json_text(R"({"b":2,"a":1})", kStrictPair);
  EXPECT_EQ(both.a, 1u);
  EXPECT_EQ(both.b, 2u);
  // The array form has no keys to refuse.
  EXPECT_EQ(read_json_text("[5,6]", kStrictPair).b, 6u);
  try {
    read_json_value(nlohmann::json{{"a", 1}, {"b", 2}, {"c", 3}}, kStrictPair);
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "unknown field `c`, expected `a` or `b`");
  }
  // A list with one name, in contrast to the empty span in the next check, which has a wording of
  // its own.
  constexpr std::string_view none[] = {"q"};
  EXPECT_EQ(unknown_field_text("x", std::span<const std::string_view>()), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_field_text("x", none), "unknown field `x`, expected `q`");
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

// Gives `write` a fresh writer and takes the finished text. Taking it also checks completeness: a
// container left open makes take_text throw.
std::string written(const std::function<void(JsonWriter&)>& write, JsonWriter::Layout layout = JsonWriter::Layout::compact) {
  JsonWriter out(layout);
  write(out);
  return out.take_text();
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControls) {
  const FailureCase cases[] = {
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/é한글😀", "\"\x7f/é한글😀\""},
  };
  for (const auto& c : cases) {
    // Three ways to the same output are compared: the writer itself, the JSON library and
    // to_json_text.
    EXPECT_EQ(written([&](JsonWriter& out) { out.string(c.text); }), c.expected);
    // The library's own output agrees when it leaves non-ASCII text alone.
    EXPECT_EQ(nlohmann::json(c.text).dump(-1, ' ', false), c.expected);
    EXPECT_EQ(to_json_text(nlohmann::json(c.text)), c.expected);
  }
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
  // Four ways to be invalid: a byte that never occurs in UTF-8, a two-byte sequence cut short, an
  // encoded surrogate, and an overlong form of the slash.
  for (std::string bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
    EXPECT_THROW(written([&](JsonWriter& out) { out.string(bad); }), Error);
    // Keys go through the same check as values, and so do both when they come from a parsed value.
    EXPECT_THROW(written([&](JsonWriter& out) { out.begin_object().key(bad).null().end_object(); }), Error);
    EXPECT_THROW(to_json_text(nlohmann::json{{"k", bad}}), Error);
  }
}

TEST(JsonWriter, RecordsInDeclarationOrderLeavingOutUnsetFields) {
  // The unset optionals vanish from the output, but alias and memo appear as empty strings, since
  // they have no predicate to leave them out.
  const Card minimal = make_card("wss://x", "D-1", "PC", false);
  EXPECT_EQ(written([&](JsonWriter& out) { out.record(kCardRecord, minimal); }),
            R"({"server":"wss://x","address":"D-1","name":"PC","favorite":false,"alias":"","memo":""})");
  const Card full = make_card("s", "a", "n", true, UINT64_MAX, "집", "m\n", "ab", Preset::original);
  EXPECT_EQ(written([&](JsonWriter& out) { out.record(kCardRecord, full); }),
            R"({"server":"s","address":"a","name":"n","favorite":true,"pin_order":18446744073709551615,)"
            R"("alias":"집","memo":"m\n","saved_login":"ab","quality":"original"})");

  Secretish password;
  // Only the last byte of one list and the first of the other are set, which shows that bytes are
  // written in index order as decimal numbers.
  password.key = SecretBytes(32);
  password.key[31] = 255;
  password.salt[0] = 16;
  EXPECT_EQ(written([&](JsonWriter& out) { out.record(kSecretishRecord, password); }),
            R"({"salt":[16,)" + numbers(15) + R"(],"key":[)" + numbers(31) + ",255]}");
}

TEST(JsonWriter, PrettyLayoutIndentsTwoBlanksPerLevel) {
  const std::vector<Card> cards = {make_card("s", "a", "n", true, 1), make_card("t", "b", "m", false)};
  // The parameter hides the list above, so the same lambda can also be given an empty list.
  auto list = [](const std::vector<Card>& cards) {
    return written([&](JsonWriter& out) {
      out.begin_array();
      for (const auto& c : cards) out.record(kCardRecord, c);
      out.end_array();
    }, JsonWriter::Layout::pretty);
  };
  EXPECT_EQ(list(cards),
            "[\n"
            "  {\n"
            "    \"server\": \"s\",\n"
            "    \"address\": \"a\",\n"
            "    \"name\": \"n\",\n"
            "    \"favorite\": true,\n"
            "    \"pin_order\": 1,\n"
            "    \"alias\": \"\",\n"
            "    \"memo\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"server\": \"t\",\n"
            "    \"address\": \"b\",\n"
            "    \"name\": \"m\",\n"
            "    \"favorite\": false,\n"
            "    \"alias\": \"\",\n"
            "    \"memo\": \"\"\n"
            "  }\n"
            "]");
  // An empty container stays on one line, without a break between its brackets.
  EXPECT_EQ(list({}), "[]");
  EXPECT_EQ(written([](JsonWriter& out) {
              // The two empty containers inside an object and the filled one after them show that
              // commas and line breaks depend on what has been written so far.
              out.begin_object().key("a").begin_array().end_array().key("b").begin_object().end_object();
              out.key("c").begin_array().unsigned_integer(1).end_array().end_object();
            }, JsonWriter::Layout::pretty),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1\n  ]\n}");
}

TEST(JsonWriter, WrittenRecordsReadBackTheSame) {
  // The cards hold what could be lost on the way: quotes, a tab, a backslash, a control character,
  // the largest 64-bit number, and a pin_order of 0, which is set and must not be treated as
  // absent.
  const std::vector<Card> cards = {
      make_card("wss://x", "D-0123", "PC \"1\"", true, 18446744073709551615u, "집\t", "a\\b\x01", "00ff",
                Preset::eco),
      make_card("", "", "", false, {}, "", "", {}, Preset::automatic),
      make_card("s", "a", "n", true, 0),
  };
  for (auto layout : {JsonWriter::Layout::compact, JsonWriter::Layout::pretty}) {
    const std::string text = written([&](JsonWriter& out) {
      out.begin_array();
      for (const auto& c : cards) out.record(kCardRecord, c);
      out.end_array();
    }, layout);
    // The output is read back in both ways, directly and through a parsed value, and in both
    // layouts.
    EXPECT_EQ(read_cards(text), cards) << text;
    EXPECT_EQ(read_card_values(parse_json_value(text)), cards);
  }

  Secretish password;
  // The salt runs from 0 to 15 * 17 = 255 and the key from 255 down to 224, so a swapped or
  // repeated byte would be noticed.
  for (std::size_t i = 0; i < 16; ++i) password.salt[i] = static_cast<std::uint8_t>(i * 17);
  password.key = SecretBytes(32);
  for (std::size_t i = 0; i < 32; ++i) password.key[i] = static_cast<std::uint8_t>(255 - i);
  JsonWriter out;
  out.record(kSecretishRecord, password);
  // Moves the text into a SecretString and leaves the writer empty, which the next line checks, so
  // the written key does not stay readable through text().
  const SecretString text = out.take_secret();
  EXPECT_TRUE(out.text().empty());
  const auto back = read_json_text(text.view(), kSecretishRecord);
  EXPECT_EQ(back.salt, password.salt);
  // With both end iterators given, std::equal also fails when the lengths differ.
  EXPECT_TRUE(std::equal(back.key.begin(), back.key.end(), password.key.begin(), password.key.end()));
}

TEST(JsonWriter, NumbersInTheirShortestForm) {
  // Shortest means the fewest digits that read back as the same double. Values from 0.00001 to
  // below 1e16 are written out, others get an exponent, and whole ones keep ".0" so that they read
  // back as floats. 9007199254740993 is 2 to the power of 53 plus 1, which a double cannot hold;
  // the literal itself already becomes ...992.
  const std::pair<double, std::string> cases[] = {
      {1.5, "1.5"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123456.5, "123456.5"},
      {1e23, "1e23"},
      {-2.5e300, "-2.5e300"},
      {5e-324, "5e-324"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json_float_text(value), text);
    EXPECT_EQ(written([&](JsonWriter& out) { out.number(value); }), text);
    // The shortened text must give back exactly the same double.
    EXPECT_EQ(parse_json_value(text).get<double>(), value) << text;
  }
  // JSON has no spelling for NaN or infinity, so both become null instead of failing.
  EXPECT_EQ(written([](JsonWriter& out) {
              out.begin_array().number(std::nan("")).number(INFINITY).signed_integer(INT64_MIN).end_array();
            }),
            "[null,null,-9223372036854775808]");
}

TEST(JsonWriter, MessagesKeepTheValuesKeyOrder) {
  // The library's objects keep their keys sorted, so the output starts with nonce although type
  // was given first.
  const nlohmann::json message = {{"type", "challenge"}, {"to", "p1"}, {"salt", "00"}, {"nonce", "ab"}};
  EXPECT_EQ(to_json_text(message), R"({"nonce":"ab","salt":"00","to":"p1","type":"challenge"})");
  // Each number keeps its kind: 2.0 is written with its fraction, and UINT64_MAX is written whole
  // instead of as a negative or rounded number.
  const nlohmann::json mixed = {{"n", 5}, {"m", -5}, {"u", UINT64_MAX}, {"f", 2.0}, {"x", nullptr},
                                {"a", nlohmann::json::array({true, nlohmann::json::object()})}};
  EXPECT_EQ(to_json_text(mixed), R"({"a":[true,{}],"f":2.0,"m":-5,"n":5,"u":18446744073709551615,"x":null})");
  JsonWriter out;
  // Keys written by hand stay in call order, z before a, while the object inserted through value
  // is sorted.
  out.begin_object().key("z").value(message).key("a").null().end_object();
  EXPECT_EQ(out.take_text(), R"({"z":{"nonce":"ab","salt":"00","to":"p1","type":"challenge"},"a":null})");
}

TEST(JsonWriter, MisuseIsAnErrorNotBrokenOutput) {
  // In order: a second value at the top level, a value in an object without a key, a key in an
  // array, a key without its value, the wrong closing bracket, and a container never closed. The
  // last one fails only when the text is taken.
  EXPECT_THROW(written([](JsonWriter& out) { out.null().null(); }), Error);
  EXPECT_THROW(written([](JsonWriter& out) { out.begin_object().null(); }), Error);
  EXPECT_THROW(written([](JsonWriter& out) { out.begin_array().key("a"); }), Error);
  EXPECT_THROW(written([](JsonWriter& out) { out.begin_object().key("a").end_object(); }), Error);
  EXPECT_THROW(written([](JsonWriter& out) { out.begin_array().end_object(); }), Error);
  EXPECT_THROW(written([](JsonWriter& out) { out.begin_array(); }), Error);
}

}  // namespace
}  // namespace qb
