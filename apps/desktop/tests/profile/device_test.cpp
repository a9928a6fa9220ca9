/*
 * Exercises loading, updating and storing the device secret with its optional password, and the
 * values derived from that secret. Storage tests go through load_device_identity, which reads or
 * creates device.bin, applies a PasswordUpdate and returns the result; a second load with Keep
 * then shows what reached the disk. FakeProfile gives each of them its own folder and a reversible
 * seal, and must outlive the loads because its destructor removes the protector. The derivation
 * tests use no profile: they feed a secret and a server origin to the hash and id functions and
 * check the id's textual form.
 */
#include "profile/device.h"

#include <gtest/gtest.h>

#include "base/signaling_url.h"
#include "error_text.h"
#include "fake_profile.h"
#include "profile/profile_dir.h"

namespace qb::profile {
namespace {

namespace fs = std::filesystem;
using qb::test::error_text;
using qb::test::FakeProfile;

// Salt and key repeat one byte, so checking a single element is enough to tell which password came
// back: sample_password(7) gives 7 at every position, key[31] included.
Password sample_password(std::uint8_t fill) {
  Password p;
  p.salt.fill(fill);
  p.key = SecretBytes(32);
  for (std::size_t i = 0; i < 32; ++i) p.key[i] = fill;
  return p;
}

// An empty text passes, since all_of is true for an empty range; callers have to check the length
// separately.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(DeviceIdentityTest, FirstLoadCreatesTheFileAndLaterLoadsReuseIt) {
  FakeProfile profile;
  const DeviceIdentity first = load_device_identity(PasswordUpdate::Keep());
  // 64 lowercase hex digits, the text form of 32 bytes. The size check also keeps the hex check
  // below from passing on nothing.
  EXPECT_EQ(first.secret.size(), 64u);
  EXPECT_TRUE(is_lower_hex(first.secret.view()));
  EXPECT_FALSE(first.password);
  const fs::path file = profile.file("device.bin");
  const std::string stored = qb::test::read_file(file);
  // The whole file is the sealed record; the secret is not in it in the clear.
  EXPECT_EQ(stored.find(first.secret.view()), std::string::npos);
  // Pins the clear text exactly: secret before password, no blanks, and an explicit null for the
  // missing password.
  EXPECT_EQ(qb::test::fake_opened(stored), R"({"secret":")" + std::string(first.secret.view()) + R"(","password":null})");
  // Taken before the second load, so that a rewrite with identical bytes can show up as a changed
  // time; comparing content alone would miss it.
  const auto written_at = fs::last_write_time(file);

  const DeviceIdentity second = load_device_identity(PasswordUpdate::Keep());
  EXPECT_EQ(second.secret.view(), first.secret.view());
  EXPECT_EQ(fs::last_write_time(file), written_at);
  EXPECT_EQ(qb::test::read_file(file), stored);
}

TEST(DeviceIdentityTest, SetAndClearChangeOnlyThePassword) {
  FakeProfile profile;
  // Copied into a string because view() refers to the returned identity, a temporary that is gone
  // after this statement.
  const std::string secret(load_device_identity(PasswordUpdate::Keep()).secret.view());
  const DeviceIdentity set = load_device_identity(PasswordUpdate::Set(sample_password(7)));
  ASSERT_TRUE(set.password);
  EXPECT_EQ(set.secret.view(), secret);
  // Loading again with Keep tests the file; the value returned by Set alone would not prove that
  // the password was stored.
  const DeviceIdentity kept = load_device_identity(PasswordUpdate::Keep());
  ASSERT_TRUE(kept.password);
  EXPECT_EQ(kept.password->salt, sample_password(7).salt);
  EXPECT_EQ(kept.password->key[31], 7);
  EXPECT_EQ(kept.secret.view(), secret);
  // The salt is stored as a JSON array of numbers, so sample_password(7) begins with "[7,". The
  // file has to be unsealed first, as the search would find nothing in the inverted bytes.
  EXPECT_NE(qb::test::fake_opened(qb::test::read_file(profile.file("device.bin"))).find(R"("password":{"salt":[7,)"),
            std::string::npos);

  EXPECT_FALSE(load_device_identity(PasswordUpdate::Clear()).password);
  const DeviceIdentity cleared = load_device_identity(PasswordUpdate::Keep());
  EXPECT_FALSE(cleared.password);
  EXPECT_EQ(cleared.secret.view(), secret);
}

// Set has to work without an earlier Keep: with no device.bin present, one call generates the
// secret and stores the password beside it.
TEST(DeviceIdentityTest, SetOnAnEmptyProfileCreatesSecretAndPasswordTogether) {
  FakeProfile profile;
  const DeviceIdentity created = load_device_identity(PasswordUpdate::Set(sample_password(9)));
  ASSERT_TRUE(created.password);
  const DeviceIdentity kept = load_device_identity(PasswordUpdate::Keep());
  EXPECT_EQ(kept.secret.view(), created.secret.view());
  ASSERT_TRUE(kept.password);
  EXPECT_EQ(kept.password->salt[0], 9);
}

TEST(DeviceIdentityTest, StoredRecordFormsThatLoad) {
  const std::string salt = "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]";
  const std::string key = "[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]";
  struct Case {
    std::string json;
    bool has_password;
  };
  // Object keys may come in either order, unknown ones are skipped, and an absent password equals
  // null. The array form goes by position, secret first, and needs both values: ["abc",null] loads
  // here, while ["abc"] is refused in the next test.
  const std::vector<Case> cases{
      {R"({"password":{"salt":)" + salt + R"(,"key":)" + key + R"(},"secret":"abc"})", true},
      {R"({"secret":"abc","further":[1,{"x":null}],"password":null})", false},
      {R"({"secret":"abc"})", false},
      {R"(["abc",null])", false},
      {R"(["abc",{"salt":)" + salt + R"(,"key":)" + key + "}]", true},
      // The secret's form is not checked: whatever is stored is the key.
      {R"({"secret":"not hex at all","password":null})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh profile per case, so no record from the previous one is left in the folder.
    FakeProfile profile;
    qb::test::write_file(profile.file("device.bin"), qb::test::fake_sealed(c.json));
    const DeviceIdentity device = load_device_identity(PasswordUpdate::Keep());
    EXPECT_EQ(device.password.has_value(), c.has_password);
    EXPECT_EQ(device.secret.view(), c.json.find("not hex") != std::string::npos ? "not hex at all" : "abc");
  }
}

TEST(DeviceIdentityTest, UnreadableFilesFailAndStayAsTheyAre) {
  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  // The column is where the reader stopped, counted from 1: for {"password":null} it is the
  // closing brace, character 17, and for the duplicate it is the end of the second key, character
  // 22. The last case lacks the seal prefix, so it fails on opening, before any JSON is read.
  const std::vector<Case> cases{
      {"missing_secret", qb::test::fake_sealed(R"({"password":null})"), "missing field `secret` at line 1 column 17"},
      {"duplicate_secret", qb::test::fake_sealed(R"({"secret":"a","secret":"b"})"), "duplicate field `secret` at line 1 column 22"},
      {"secret_number", qb::test::fake_sealed(R"({"secret":5})"), "invalid type: integer `5`, expected a string at line 1 column 11"},
      {"one_value_array", qb::test::fake_sealed(R"(["abc"])"), "invalid length 1, expected struct Device with 2 elements at line 1 column 7"},
      {"trailing_text", qb::test::fake_sealed(R"({"secret":"a"} x)"), "trailing characters at line 1 column 16"},
      {"not_sealed", R"({"secret":"abc","password":null})", "Windows 사용자 보호 저장소를 열 수 없습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProfile profile;
    qb::test::write_file(profile.file("device.bin"), c.content);
    // Even Set and Clear must fail here. Replacing an unreadable file would create a new secret,
    // and with it different PC ids for every server.
    for (auto update : {PasswordUpdate::Keep(), PasswordUpdate::Clear(), PasswordUpdate::Set(sample_password(1))}) {
      EXPECT_EQ(error_text([&] { load_device_identity(update); }), c.error);
    }
    EXPECT_EQ(qb::test::read_file(profile.file("device.bin")), c.content);
  }
}

TEST(DeviceCredentialTest, KeyedHashAndPcIdPerOrigin) {
  const std::string secret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string origin;
    std::string credential;  // computed with an independent HMAC implementation
    std::string pc_id;
  };
  // The port is part of the hashed text: adding :8443 to the same host changes both results. The
  // PC id is not a prefix of the credential, as 8588d3... against 5ca678... shows.
  const std::vector<Case> cases{
      {"wss://signal.quillbeam.kr", "8588d3b663a945b46b175bb9b0d11a4fdea29511395bd2f822b6d1b881bb3d6c",
       "D-5ca6782a5ad476530c09c14d"},
      {"wss://signal.quillbeam.kr:8443", "ce5a3b4706cf8c26e0a5f94977680ec642205e0611813d9f807108f4cb08cdb8",
       "D-ca95120b3fed4c41124571bf"},
      {"ws://127.0.0.1:8080", "6e759588673a56130d0b8bd364b847f214984a72fa351023ec36d0bae0e49962",
       "D-23a8d721aeacd6f9bab13815"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(hmac_sha256_hex(secret, c.origin).view(), c.credential);
    EXPECT_EQ(derive_fixed_pc_id(secret, c.origin), c.pc_id);
    // Ties the two functions together: whatever the derivation produces must be accepted by the
    // form check.
    EXPECT_TRUE(matches_fixed_pc_id(derive_fixed_pc_id(secret, c.origin)));
  }
  // RFC 4231 case 2 in its hexadecimal form.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?").view(),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(DeviceCredentialTest, AddressSpellingsOfOneOriginGiveOnePcId) {
  const std::string secret(64, 'a');
  // Goes through validate_signaling_url first, because the hash works on exact text and would give
  // each spelling its own id.
  const auto pc_id_of = [&](std::string_view address) {
    return derive_fixed_pc_id(secret, validate_signaling_url(address).origin());
  };
  EXPECT_EQ(pc_id_of("wss://signal.example.kr"), pc_id_of("wss://signal.example.kr/"));
  // Host case, a trailing slash and port 443, the default for wss, all vanish in origin(). Port
  // 8443 is kept and so yields another id.
  EXPECT_EQ(pc_id_of("wss://signal.example.kr"), pc_id_of("wss://SIGNAL.example.kr:443/"));
  EXPECT_NE(pc_id_of("wss://signal.example.kr"), pc_id_of("wss://signal.example.kr:8443"));
  EXPECT_NE(pc_id_of("ws://127.0.0.1:8080"), pc_id_of("ws://127.0.0.1:8081"));
}

TEST(FixedPcIdFormTest, OnlyDDashAnd24LowercaseHexDigits) {
  const std::string digits24 = "0123456789abcdef01234567";
  struct Case {
    std::string text;
    bool matches;
  };
  // Each rejected D- variant breaks one rule: 23 digits, 25 digits, lowercase d, underscore for
  // dash, an uppercase digit near either end of the letters, or g, the first letter past the hex
  // range.
  const std::vector<Case> cases{
      {"D-" + digits24, true},
      {"D-ffffffffffffffffffffffff", true},
      {"D-" + digits24.substr(1), false},
      {"D-" + digits24 + "8", false},
      {"d-" + digits24, false},
      {"D_" + digits24, false},
      {"D-0123456789Abcdef01234567", false},
      {"D-0123456789abcdeF01234567", false},
      {"D-0123456789abcdeg01234567", false},
      {"12345678", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_fixed_pc_id(c.text), c.matches) << c.text;
}

}  // namespace
}  // namespace qb::profile
