/*
 * Checks the enrollment record in its JSON form and as a value: written, parsed back, built from a
 * server address and a device identity, and matched against them later. The same verifier exists
 * here twice, as JSON text and as a struct, and both must hold the same numbers because the writer
 * and reader tests compare one with the other. Refusals are thrown as errors, which error_text
 * turns into strings; parse errors are matched by a fragment and address errors by the full
 * message. The last test covers when the profile directory variable counts as set.
 */
#include "boot/enrollment.h"

#include <gtest/gtest.h>

#include "boot/enrollment_store.h"
#include "../profile/error_text.h"
#include "../profile/scoped_env.h"

namespace qb::boot {
namespace {

using qb::test::error_text;

// Comma-separated decimal bytes without brackets, wrapping at 256: numbers(16, 1) is "1,2,...,16"
// and numbers(32, 100) is "100,101,...,131". The brackets are left to the caller so that a test
// can put a bad element in front.
std::string numbers(int count, int first) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string((first + i) % 256);
  return out;
}

// These constants are initialised in the order they are written, so kSalt and kKey must stay above
// kVerifier, which joins them.
const std::string kSalt = "[" + numbers(16, 1) + "]";
const std::string kKey = "[" + numbers(32, 100) + "]";
const std::string kVerifier = R"({"salt":)" + kSalt + R"(,"key":)" + kKey + "}";
const std::string kCredential(64, 'c');

// The struct form of kVerifier: salt bytes 1 to 16 and key bytes 100 to 131. Change both together.
profile::Password sample_verifier() {
  profile::Password p;
  for (std::size_t i = 0; i < 16; ++i) p.salt[i] = static_cast<std::uint8_t>(1 + i);
  p.key = SecretBytes(32);
  for (std::size_t i = 0; i < 32; ++i) p.key[i] = static_cast<std::uint8_t>(100 + i);
  return p;
}

TEST(EnrollmentTest, WriterGivesTheCompactObjectInFieldOrder) {
  Enrollment e;
  e.server = "wss://signal.quillbeam.kr";
  e.credential = SecretString(kCredential);
  e.verifier = sample_verifier();
  e.desktop = true;
  // The text is compared whole, so a space, a different field order or an extra field in the
  // writer fails here.
  EXPECT_EQ(write_enrollment(e).view(), R"({"server":"wss://signal.quillbeam.kr","credential":")" + kCredential +
                                            R"(","verifier":)" + kVerifier + R"(,"desktop":true})");
  // And it reads back as it was.
  const Enrollment back = parse_enrollment(write_enrollment(e).view());
  EXPECT_EQ(back.server, e.server);
  EXPECT_EQ(back.credential.view(), kCredential);
  EXPECT_EQ(back.verifier.salt, e.verifier.salt);
  EXPECT_EQ(std::vector<std::uint8_t>(back.verifier.key.begin(), back.verifier.key.end()),
            std::vector<std::uint8_t>(e.verifier.key.begin(), e.verifier.key.end()));
  EXPECT_TRUE(back.desktop);
}

TEST(EnrollmentTest, ReaderAcceptsAnyOrderUnknownKeysAndTheArrayForm) {
  const std::string server = R"("server":"ws://127.0.0.1:9000")";
  const std::string credential = R"("credential":")" + kCredential + "\"";
  const std::string verifier = R"("verifier":)" + kVerifier;
  // Besides the shuffled objects there is an array, whose elements are taken by position as
  // server, credential, verifier and desktop, and an object with white space on both sides.
  const struct {
    std::string text;
    bool desktop;
  } cases[] = {
      {"{" + server + "," + credential + "," + verifier + R"(,"desktop":false})", false},
      {R"({"desktop":true,)" + verifier + "," + credential + "," + server + "}", true},
      {R"({"extra":{"nested":[1,2]},)" + credential + "," + server + R"(,"note":"x","desktop":true,)" + verifier + "}",
       true},
      {R"(["ws://127.0.0.1:9000",")" + kCredential + "\"," + kVerifier + ",false]", false},
      {" \n{" + server + "," + credential + "," + verifier + R"(,"desktop":true} )", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Enrollment e = parse_enrollment(c.text);
    EXPECT_EQ(e.server, "ws://127.0.0.1:9000");
    EXPECT_EQ(e.credential.view(), kCredential);
    // The last bytes stand for the whole arrays: 1 + 15 = 16 in the salt and 100 + 31 = 131 in the
    // key.
    EXPECT_EQ(e.verifier.salt[15], 16);
    EXPECT_EQ(e.verifier.key[31], 131);
    EXPECT_EQ(e.desktop, c.desktop);
  }
}

TEST(EnrollmentTest, ReaderRefusesDuplicateMissingAndMistypedKeysAndWrongLengths) {
  const std::string server = R"("server":"wss://a.example")";
  const std::string credential = R"("credential":")" + kCredential + "\"";
  const std::string verifier = R"("verifier":)" + kVerifier;
  const std::string rest = "," + credential + "," + verifier + R"(,"desktop":true})";
  // Each text breaks a single rule. A 31-byte key is reported by its length, but a 33-byte one as
  // trailing characters, because the reader stops after 32 elements and expects the closing
  // bracket there. The salt with 256 in front still has 16 elements (1 + 15), so only the value is
  // at fault and not the length.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{" + server + "," + server + rest, "duplicate field `server`"},
      {"{" + credential + "," + verifier + R"(,"desktop":true})", "missing field `server`"},
      {"{" + server + "," + credential + "," + verifier + "}", "missing field `desktop`"},
      {"{" + server + "," + credential + "," + verifier + R"(,"desktop":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"server":5)" + rest, "invalid type: integer `5`, expected a string"},
      {"{" + server + R"(,"credential":null,)" + verifier + R"(,"desktop":true})",
       "invalid type: null, expected a string"},
      {"{" + server + "," + credential + R"(,"verifier":{"salt":[)" + numbers(15, 1) + R"(],"key":)" + kKey +
           R"(},"desktop":true})",
       "invalid length 15, expected an array of length 16"},
      {"{" + server + "," + credential + R"(,"verifier":{"salt":)" + kSalt + R"(,"key":[)" + numbers(31, 1) +
           R"(]},"desktop":true})",
       "invalid length 31, expected an array of length 32"},
      {"{" + server + "," + credential + R"(,"verifier":{"salt":)" + kSalt + R"(,"key":[)" + numbers(33, 1) +
           R"(]},"desktop":true})",
       "trailing characters"},
      {"{" + server + "," + credential + R"(,"verifier":{"salt":[256,)" + numbers(15, 1) + R"(],"key":)" + kKey +
           R"(},"desktop":true})",
       "invalid value: integer `256`, expected u8"},
      {R"(["wss://a.example",")" + kCredential + "\"," + kVerifier + "]", "invalid length 3, expected"},
      {R"(["wss://a.example",")" + kCredential + "\"," + kVerifier + ",true,1]", "trailing"},
      {"", "EOF while parsing a value"},
      {"{" + server + rest + "x", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = error_text([&] { parse_enrollment(c.text); });
    // Only a fragment is looked for, which leaves the rest of the message, such as a position,
    // free to differ.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

profile::DeviceIdentity identity(std::string_view secret, bool with_password) {
  profile::DeviceIdentity id;
  id.secret = SecretString(secret);
  if (with_password) id.password = sample_verifier();
  return id;
}

TEST(EnrollmentTest, NewEnrollmentIsForTheOriginWithTheDeviceCredentialAndAlwaysDesktop) {
  const profile::DeviceIdentity id = identity(std::string(64, 'a'), true);
  const Enrollment e = new_enrollment("wss://Signal.Example.kr:443/", id);
  // The address is reduced to its origin: the host in lower case, with the default port 443 and
  // the final slash dropped.
  EXPECT_EQ(e.server, "wss://signal.example.kr");
  // The credential is an HMAC over the reduced origin under the device secret. Another spelling of
  // the same server therefore gives the same credential, and another server a different one.
  EXPECT_EQ(e.credential.view(), profile::hmac_sha256_hex(id.secret.view(), "wss://signal.example.kr").view());
  EXPECT_EQ(e.verifier.salt, sample_verifier().salt);
  EXPECT_TRUE(e.desktop);
  // An address that is not acceptable throws, so no enrollment is made for it.
  EXPECT_EQ(error_text([&] { new_enrollment("http://signal.example.kr", id); }), "외부 서버에는 wss:// 주소가 필요합니다.");
}

TEST(EnrollmentTest, AnEnrollmentBelongsOnlyToItsServerAndIdentity) {
  const profile::DeviceIdentity id = identity(std::string(64, 'a'), true);
  const Enrollment e = new_enrollment("wss://signal.example.kr", id);
  // The record must fit both the origin and the secret. Port 443 is the default of wss and
  // disappears in the origin, while 8443 stays and makes it another server.
  const struct {
    std::string address;
    std::string secret;
    bool belongs;
  } cases[] = {
      {"wss://signal.example.kr", std::string(64, 'a'), true},
      // Reduced to the same origin text.
      {"wss://signal.example.kr/", std::string(64, 'a'), true},
      {"wss://signal.example.kr:443", std::string(64, 'a'), true},
      {" WSS://SIGNAL.example.kr ", std::string(64, 'a'), true},
      {"wss://other.example.kr", std::string(64, 'a'), false},
      {"wss://signal.example.kr:8443", std::string(64, 'a'), false},
      {"wss://signal.example.kr", std::string(64, 'b'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(enrollment_belongs_to(e, c.address, identity(c.secret, true)), c.belongs);
  }
  // An address with a path is an error and not merely "does not belong", so a caller has to handle
  // the throw as well as false.
  EXPECT_EQ(error_text([&] { enrollment_belongs_to(e, "wss://signal.example.kr/path", id); }),
            "경로와 인증 정보가 없는 서버 주소를 입력하세요.");
}

TEST(EnrollmentTest, AProfileDirectorySetToAnyValueCountsAsSet) {
  {
    qb::test::ScopedEnv unset("QBM_PROFILE_DIR", std::nullopt);
    EXPECT_FALSE(profile_dir_overridden());
  }
  // The empty string is the edge case: being present is what counts, not having content.
  for (const char* value : {"", "C:\\profile"}) {
    qb::test::ScopedEnv set("QBM_PROFILE_DIR", std::string(value));
    EXPECT_TRUE(profile_dir_overridden()) << value;
  }
}

}  // namespace
}  // namespace qb::boot
