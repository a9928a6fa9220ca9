/*
 * Exercises password records from both sides: their JSON form and the hashing that produces them.
 * The JSON tests build text with numbers and pass it through record_text and read_text, while
 * malformed records are read inside a device record, so the error checked is the one that reaches
 * the outer caller. The hashing tests compare derived keys with fixed values and then look at what
 * is left in the password's buffer.
 */
#include "profile/password.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/json_writer.h"
#include "error_text.h"
#include "profile/device.h"

namespace qb::profile {
namespace {

using qb::test::error_text;

// Joins count copies with commas and adds no brackets, so a caller can put its own element in
// front: "[256," + numbers(31) + "]" is still a 32-element array.
std::string numbers(int count, std::string_view each = "0") {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::string(each);
  return out;
}

std::string record_text(const Password& p) {
  JsonWriter out;
  write_password_record(p, out);
  return out.take_text();
}

Password read_text(std::string_view text) { return read_json_text(text, parse_password_record); }

std::string key_hex(const Password& p) { return to_hex(std::span(p.key.data(), p.key.size())); }

TEST(PasswordRecordTest, ZeroBytesAreWrittenAsSingleDigits) {
  Password p;
  // Neither array is filled here, so the expected zeros also rely on a new Password and
  // SecretBytes(32) starting out zeroed.
  p.key = SecretBytes(32);
  EXPECT_EQ(record_text(p), R"({"salt":[)" + numbers(16) + R"(],"key":[)" + numbers(32) + "]}");
}

TEST(PasswordRecordTest, WrittenAndReadAgainGivesTheSame48Bytes) {
  Password p;
  // The values run from 0 to 15 * 17 = 255, so one-, two- and three-digit numbers all occur.
  for (int i = 0; i < 16; ++i) p.salt[i] = static_cast<std::uint8_t>(i * 17);
  p.key = SecretBytes(32);
  // Goes down from 255 to 255 - 31 * 7 = 38 without wrapping, and each byte differs from the
  // others, so a swapped or shifted byte shows up.
  for (int i = 0; i < 32; ++i) p.key[i] = static_cast<std::uint8_t>(255 - i * 7);
  const std::string text = record_text(p);
  // The opening {"salt":[ takes 9 characters and 0,17,34,51, takes 11, which makes the 20 compared
  // here.
  EXPECT_EQ(text.substr(0, 20), R"({"salt":[0,17,34,51,)");
  const Password back = read_text(text);
  EXPECT_EQ(back.salt, p.salt);
  EXPECT_EQ(key_hex(back), key_hex(p));
}

TEST(PasswordRecordTest, AcceptedForms) {
  const std::string salt = "[" + numbers(16, "1") + "]";
  const std::string key = "[" + numbers(32, "255") + "]";
  // In turn: key before salt, an unknown nested field that has to be skipped, a plain array that
  // holds salt and then key, and whitespace between tokens.
  const std::vector<std::string> forms{
      R"({"key":)" + key + R"(,"salt":)" + salt + "}",
      R"({"salt":)" + salt + R"(,"extra":{"a":[1,2]},"key":)" + key + "}",
      "[" + salt + "," + key + "]",
      " {\n \"salt\" : " + salt + " ,\t\"key\":" + key + " } ",
  };
  for (const auto& text : forms) {
    SCOPED_TRACE(text);
    const Password p = read_text(text);
    // Salt and key use different fill values, 1 and 255, so reading one in place of the other
    // fails, and checking the last elements shows that the arrays were read to the end.
    EXPECT_EQ(p.salt[15], 1);
    EXPECT_EQ(p.key.size(), 32u);
    EXPECT_EQ(p.key[31], 255);
  }
}

TEST(PasswordRecordTest, MalformedRecordsFailTheEnclosingRecord) {
  const std::string salt = "[" + numbers(16) + "]";
  const std::string key = "[" + numbers(32) + "]";
  struct Case {
    std::string name;
    std::string password;
    std::string expected_start;  // the reader's error text, before its position
  };
  // Each row breaks one thing. The out-of-range key rows put the bad number before 31 zeros, so
  // the length of 32 stays right. An array that is too long is reported as trailing characters,
  // because the reader stops after element 16 and then expects the closing bracket.
  const std::vector<Case> cases{
      {"salt_15", R"({"salt":[)" + numbers(15) + R"(],"key":)" + key + "}", "invalid length 15, expected an array of length 16"},
      {"salt_17", R"({"salt":[)" + numbers(17) + R"(],"key":)" + key + "}", "trailing characters"},
      {"key_31", R"({"salt":)" + salt + R"(,"key":[)" + numbers(31) + "]}", "invalid length 31, expected an array of length 32"},
      {"key_256", R"({"salt":)" + salt + R"(,"key":[256,)" + numbers(31) + "]}", "invalid value: integer `256`, expected u8"},
      {"key_negative", R"({"salt":)" + salt + R"(,"key":[-1,)" + numbers(31) + "]}", "invalid value: integer `-1`, expected u8"},
      {"key_fraction", R"({"salt":)" + salt + R"(,"key":[1.5,)" + numbers(31) + "]}", "invalid type: floating point `1.5`, expected u8"},
      {"salt_hex_text", R"({"salt":"00000000000000000000000000000000","key":)" + key + "}",
       "invalid type: string \"00000000000000000000000000000000\", expected an array of length 16"},
      {"key_null", R"({"salt":)" + salt + R"(,"key":null})", "invalid type: null, expected an array of length 32"},
      {"missing_key", R"({"salt":)" + salt + "}", "missing field `key`"},
      {"missing_salt", R"({"key":)" + key + "}", "missing field `salt`"},
      {"duplicate_salt", R"({"salt":)" + salt + R"(,"salt":)" + salt + R"(,"key":)" + key + "}", "duplicate field `salt`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Inside a device record, the way the record is stored.
    const std::string device = R"({"secret":"s","password":)" + c.password + "}";
    const std::string error = error_text([&] { decode_device_record(device); });
    // Only the start is compared because the position follows it; the next check requires that
    // position without fixing the column.
    EXPECT_EQ(error.substr(0, c.expected_start.size()), c.expected_start) << error;
    EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
  }
}

TEST(PasswordHashTest, KeyIsPbkdf2OfTheTextAsTyped) {
  std::array<std::uint8_t, 16> salt;
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::string password;
    std::array<std::uint8_t, 16> salt;
    std::string key_hex;  // computed with an independent PBKDF2 implementation
  };
  std::array<std::uint8_t, 16> ff;
  ff.fill(0xff);
  // The first two rows differ only in a trailing space and have different keys, so trimming the
  // typed text would fail here. The third covers text outside ASCII together with another salt.
  const std::vector<Case> cases{
      {"correct horse", salt, "96a5904c2e08c8da42305dbcc5d7cf18ead2636d49f59526b606f26696281473"},
      {"correct horse ", salt, "0ef6bb3993658c5172fdbfc619046b0ca5df173ab5caf5d618a7e145c9a1c5a4"},
      {"비밀번호 12자리입니다", ff, "58fc65f010b8f02590a2aba653015824308ec58003fb156fe19e05fd97305bcc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const Password p = hash_device_password(SecretString(c.password), c.salt);
    EXPECT_EQ(p.salt, c.salt);
    EXPECT_EQ(key_hex(p), c.key_hex);
  }
}

TEST(PasswordHashTest, PasswordBufferHoldsOnlyZerosAfterwards) {
  SecretString password("a long enough device password");
  // Pointer and size are taken before the call, since the emptied object can no longer lead to the
  // bytes that have to be checked.
  const char* storage = password.view().data();
  const std::size_t size = password.size();
  hash_device_password(std::move(password), {});
  EXPECT_TRUE(password.empty());
  // The storage stays allocated by the (wiped, emptied) object; every byte is zero.
  for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(storage[i], 0) << i;
}

}  // namespace
}  // namespace qb::profile
