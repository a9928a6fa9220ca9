// The enrollment's registry functions against the real registry under Wine: the key in the
// 32-bit view, the sealed value, the DesktopStarted subkey, and the QBM_PROFILE_DIR rule.
#include "boot/enrollment_store.h"

#include <gtest/gtest.h>

#include "../profile/error_text.h"
#include "../profile/scoped_env.h"
#include "enrollment_registry_win.h"
#include "profile/protect.h"

namespace qb::boot {
namespace {

using test::raw_value;

// The secret is one character repeated 64 times, so 'a' and 'b' give two different devices. The
// verifier is the same for every identity that has one: a salt of 3s and the key bytes 0 to 31.
profile::DeviceIdentity identity(char secret, bool with_password) {
  profile::DeviceIdentity id;
  id.secret = SecretString(std::string(64, secret));
  if (with_password) {
    profile::Password p;
    p.salt.fill(3);
    p.key = SecretBytes(32);
    for (std::size_t i = 0; i < 32; ++i) p.key[i] = static_cast<std::uint8_t>(i);
    id.password = std::move(p);
  }
  return id;
}

// Seals the record as the window does; the test executable is not the installed host, so
// store_enrollment itself leaves the registry alone here.
void put_enrollment(std::string_view address, const profile::DeviceIdentity& id) {
  // The record goes through the production builder and writer and is then sealed; the first flag
  // of dpapi_transform is true to seal and false to open, as the boot read test does. A failed
  // ASSERT here only leaves this helper, and the calling test runs on.
  const SecretString plain = write_enrollment(new_enrollment(address, id));
  const SecretBytes sealed = profile::dpapi_transform(
      std::span(reinterpret_cast<const std::uint8_t*>(plain.view().data()), plain.view().size()), true, true);
  ASSERT_TRUE(test::set_raw_value(L"Enrollment", REG_BINARY, std::vector<std::uint8_t>(sealed.begin(), sealed.end())));
}

// Each test starts with an existing but empty key. SetUp deletes before it creates, since creating
// alone would keep the values and subkey of a run that was cut short. The variable is a member, so
// it is already unset when SetUp and the test body run.
class EnrollmentStoreWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::delete_enrollment_key();
    ASSERT_TRUE(test::create_enrollment_key());
  }
  void TearDown() override { test::delete_enrollment_key(); }
  test::ScopedEnv profile_{"QBM_PROFILE_DIR", std::nullopt};
};

TEST_F(EnrollmentStoreWinTest, WithoutTheKeyEveryFunctionGivesTheAccessText) {
  test::delete_enrollment_key();
  const std::string expected = std::string(kEnrollmentKeyError);
  // rfind(expected, 0) == 0 means "starts with": the fixed access text comes first and the
  // system's cause follows it, so the whole message is not compared.
  EXPECT_EQ(test::error_text([] { check_enrollment_key_access(); }).rfind(expected, 0), 0u);
  EXPECT_EQ(test::error_text([] { read_boot_enrollment(); }).rfind(expected, 0), 0u);
  EXPECT_EQ(test::error_text([] { mark_desktop_started(); }).rfind(expected, 0), 0u);
  EXPECT_EQ(test::error_text([] { enrollment_matches("ws://127.0.0.1:9", identity('a', true)); }).rfind(expected, 0), 0u);
  // The cause is the system's own text of "file not found".
  EXPECT_NE(test::error_text([] { read_boot_enrollment(); }).find("(os error 2)"), std::string::npos);
}

TEST_F(EnrollmentStoreWinTest, TheBootReadGivesTheSealedBytesUntilDesktopStartedExists) {
  // A key without the value is no error: the read gives an empty result.
  EXPECT_FALSE(read_boot_enrollment());
  put_enrollment("ws://127.0.0.1:9000", identity('a', true));
  const auto bytes = read_boot_enrollment();
  ASSERT_TRUE(bytes);
  // The read hands back the bytes still sealed, exactly as the registry holds them; opening and
  // parsing them is a separate step.
  EXPECT_EQ(*bytes, *raw_value(L"Enrollment"));
  const SecretBytes plain = profile::dpapi_transform(*bytes, false, true);
  const Enrollment e = parse_enrollment(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  EXPECT_EQ(e.server, "ws://127.0.0.1:9000");
  EXPECT_TRUE(e.desktop);

  mark_desktop_started();
  EXPECT_TRUE(test::desktop_started_exists());
  // An existing subkey is simply opened again.
  mark_desktop_started();
  // The value is still in the registry; the subkey alone makes the boot read give nothing.
  EXPECT_FALSE(read_boot_enrollment());
  // The window's check still reports on the value.
  EXPECT_TRUE(enrollment_matches("ws://127.0.0.1:9000/", identity('a', true)));
}

TEST_F(EnrollmentStoreWinTest, ValuesTheReaderRefuses) {
  // The size limit includes 8192 itself. The text value has only 8 bytes, so its type is what gets
  // it refused.
  const struct {
    const char* what;
    DWORD type;
    std::size_t size;
    bool refused;
  } cases[] = {
      {"8192 bytes", REG_BINARY, 8192, false},
      {"8193 bytes", REG_BINARY, 8193, true},
      {"a text value", REG_SZ, 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A run of 'x' is not sealed data, yet 8192 of them are read without an error: the boot read
    // checks type and size and does not try to open the value.
    ASSERT_TRUE(test::set_raw_value(L"Enrollment", c.type, std::vector<std::uint8_t>(c.size, 'x')));
    const std::string error = test::error_text([] { read_boot_enrollment(); });
    if (c.refused) {
      EXPECT_NE(error.find("(os error"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "no error");
      EXPECT_EQ(read_boot_enrollment()->size(), c.size);
    }
  }
}

TEST_F(EnrollmentStoreWinTest, MatchingComparesServerOriginAndCredential) {
  // With no value stored the answer is a plain false, not an error.
  EXPECT_FALSE(enrollment_matches("ws://127.0.0.1:9000", identity('a', true)));
  put_enrollment("ws://127.0.0.1:9000", identity('a', true));
  EXPECT_TRUE(enrollment_matches("ws://127.0.0.1:9000", identity('a', true)));
  EXPECT_FALSE(enrollment_matches("ws://127.0.0.1:9001", identity('a', true)));
  EXPECT_FALSE(enrollment_matches("ws://127.0.0.1:9000", identity('b', true)));
  // The verifier is not compared.
  EXPECT_TRUE(enrollment_matches("ws://127.0.0.1:9000", identity('a', false)));
  // Three bytes can't be opened by DPAPI. That is thrown as the store's error and not reported as
  // "no match", so callers must expect both outcomes.
  ASSERT_TRUE(test::set_raw_value(L"Enrollment", REG_BINARY, {1, 2, 3}));
  EXPECT_EQ(test::error_text([] { enrollment_matches("ws://127.0.0.1:9000", identity('a', true)); }),
            profile::kProtectedStoreError);
}

TEST_F(EnrollmentStoreWinTest, WithTheProfileDirectorySetTheWindowsFunctionsLeaveTheRegistryAlone) {
  // An empty string counts as set, so this replaces the fixture's unset variable for the rest of
  // the test.
  const test::ScopedEnv set("QBM_PROFILE_DIR", std::string());
  mark_desktop_started();
  EXPECT_FALSE(test::desktop_started_exists());
  // No value is stored at this point: under the override the answer follows from whether the
  // identity has a password, true with one and false without.
  EXPECT_TRUE(enrollment_matches("ws://127.0.0.1:9000", identity('a', true)));
  EXPECT_FALSE(enrollment_matches("ws://127.0.0.1:9000", identity('a', false)));
  // The host service's read does not look at it.
  ASSERT_TRUE(test::set_raw_value(L"Enrollment", REG_BINARY, {7}));
  EXPECT_EQ(*read_boot_enrollment(), std::vector<std::uint8_t>{7});
}

TEST_F(EnrollmentStoreWinTest, OutsideTheInstalledHostStoringChangesNothing) {
  // Planted to show that storing with a null identity removes nothing, and that storing a real one
  // neither replaces this value nor adds Enrollment.
  ASSERT_TRUE(test::set_raw_value(L"ConsolePairing", REG_BINARY, {1}));
  store_enrollment("ws://127.0.0.1:9000", nullptr);
  const profile::DeviceIdentity id = identity('a', true);
  store_enrollment("ws://127.0.0.1:9000", &id);
  EXPECT_TRUE(raw_value(L"ConsolePairing"));
  EXPECT_FALSE(raw_value(L"Enrollment"));
}

}  // namespace
}  // namespace qb::boot
