// Shared pieces of the text and value readers (not for use outside base/json_*.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qb::json_internal {

// A read failure on its way out. A data error starts without a position (line 0) and is placed by
// the value that encloses it, the way the deserializer places its data errors.
struct Failure {
  std::string text;
  std::size_t line = 0;
  std::size_t column = 0;
};

// The deserializer's syntax error texts.
inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kEofString = "EOF while parsing a string";
inline constexpr const char* kEofObject = "EOF while parsing an object";
inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kExpectedColon = "expected `:`";
inline constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr const char* kExpectedIdent = "expected ident";
inline constexpr const char* kExpectedValue = "expected value";
inline constexpr const char* kKeyMustBeString = "key must be a string";
inline constexpr const char* kInvalidEscape = "invalid escape";
inline constexpr const char* kInvalidNumber = "invalid number";
inline constexpr const char* kNumberOutOfRange = "number out of range";
inline constexpr const char* kInvalidCodePoint = "invalid unicode code point";
inline constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr const char* kTrailingComma = "trailing comma";
inline constexpr const char* kTrailingCharacters = "trailing characters";
inline constexpr const char* kRecursionLimit = "recursion limit exceeded";

// The deserializer's names of what was found.
std::string unexpected_unsigned(std::uint64_t value);  // "integer `5`"
std::string unexpected_signed(std::int64_t value);     // "integer `-5`"
std::string unexpected_float(double value);            // "floating point `1.5`"
std::string unexpected_string(std::string_view value); // "string \"abc\""
std::string unexpected_value(const nlohmann::json& value);

std::string invalid_type(std::string_view unexpected, std::string_view expecting);
std::string invalid_value(std::string_view unexpected, std::string_view expecting);
std::string invalid_length(std::size_t length, std::string_view expecting);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "struct Contact with 9 elements"
std::string struct_with_elements(std::string_view name, std::size_t count);

}  // namespace qb::json_internal
