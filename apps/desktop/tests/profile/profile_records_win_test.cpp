// The profile's records with the real data-protection store and several processes of the program
// working on one profile at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "base/error.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "base/utf8_path.h"
#include "child_process_win.h"
#include "error_text.h"
#include "operator/login.h"
#include "profile/contacts.h"
#include "profile/device.h"
#include "profile/history.h"
#include "profile/profile_dir.h"
#include "scoped_env.h"
#include "support/test_support.h"

namespace qb::profile {
namespace {

namespace fs = std::filesystem;
using qb::test::ChildProcess;
using qb::test::error_text;
using qb::test::ScopedEnv;
using qb::test::TempDir;

constexpr int kEditsPerProcess = 100;

// Helper roles: each works on the profile that QBM_PROFILE_DIR (inherited) names.
const bool kHelperRan = qb::test::run_helper_role_if_asked({
    // Adds `count` PCs of its own to the address book, one edit each, then stars every other one.
    {"contacts-editor",
     [](const std::vector<std::string>& args) {
       const std::string& tag = args.at(0);
       const int count = std::stoi(args.at(1));
       for (int i = 0; i < count; ++i) {
         // Each upsert is a separate edit of the shared file, which gives the two processes many
         // chances to get in each other's way.
         upsert_contact("wss://s", tag + "-" + std::to_string(i), "PC " + tag, std::nullopt);
         // The test below counts these entries as starred, so the final false is not the state
         // being asked for.
         if (i % 2 == 1) update_contact_favorite("wss://s", tag + "-" + std::to_string(i), false);
       }
       return 0;
     }},
    // Loads the identity (creating it when nobody has yet) and writes its PC ID for one origin.
    {"device-pc-id",
     [](const std::vector<std::string>& args) {
       // Keep leaves any stored password as it is; only a missing identity leads to a write.
       const DeviceIdentity device = load_device_identity(PasswordUpdate::Keep());
       qb::test::write_file(path_from_utf8(args.at(0)), derive_fixed_pc_id(device.secret.view(), "wss://s.example"));
       return 0;
     }},
});

// The fill value marks the salt, so tests can tell records apart by salt[0]. The key is the same
// each time and runs from 0xA0 to 0xBF.
Password sample_password(std::uint8_t fill) {
  Password p;
  p.salt.fill(fill);
  p.key = SecretBytes(32);
  for (std::size_t i = 0; i < 32; ++i) p.key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return p;
}

class ProfileRecordsWinTest : public ::testing::Test {
 protected:
  // Must be declared before env_, whose initialiser uses its path. Members are destroyed in
  // reverse order, so the variable is put back before the folder goes. Child processes started by
  // a test inherit the variable and so share this profile.
  TempDir dir_;
  ScopedEnv env_{"QBM_PROFILE_DIR", path_to_utf8(dir_.path())};
  fs::path file(std::string_view name) const { return dir_.path() / path_from_utf8(name); }
};

TEST_F(ProfileRecordsWinTest, DeviceFileIsCreatedOnceSealedAndReused) {
  const DeviceIdentity first = load_device_identity(PasswordUpdate::Keep());
  ASSERT_EQ(first.secret.size(), 64u);
  const std::string stored = qb::test::read_file(file("device.bin"));
  // Neither the secret nor the field name may be readable in the stored bytes.
  EXPECT_EQ(stored.find(first.secret.view()), std::string::npos);
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  // Kept so that the next load can be shown not to write at all, not even the same bytes.
  const auto written_at = fs::last_write_time(file("device.bin"));

  const DeviceIdentity again = load_device_identity(PasswordUpdate::Keep());
  EXPECT_EQ(again.secret.view(), first.secret.view());
  EXPECT_EQ(qb::test::read_file(file("device.bin")), stored);
  EXPECT_EQ(fs::last_write_time(file("device.bin")), written_at);

  // Setting a password seals the record again but has to keep the secret, because the PC ID is
  // derived from it.
  const DeviceIdentity with_password = load_device_identity(PasswordUpdate::Set(sample_password(3)));
  EXPECT_EQ(with_password.secret.view(), first.secret.view());
  const std::string resealed = qb::test::read_file(file("device.bin"));
  EXPECT_EQ(resealed.find(first.secret.view()), std::string::npos);
  EXPECT_EQ(resealed.find("salt"), std::string::npos);
  ASSERT_TRUE(load_device_identity(PasswordUpdate::Keep()).password);
  EXPECT_EQ(load_device_identity(PasswordUpdate::Keep()).password->salt[0], 3);
}

TEST_F(ProfileRecordsWinTest, DeviceFileThatDoesNotOpenIsLeftAlone) {
  // Well-formed JSON that was never sealed: it has to be refused, not accepted as a plain record.
  qb::test::write_file(file("device.bin"), R"({"secret":"edited by hand","password":null})");
  EXPECT_EQ(error_text([] { load_device_identity(PasswordUpdate::Keep()); }), "Windows 사용자 보호 저장소를 열 수 없습니다.");
  // Clear would normally write. It must fail too, since replacing the unreadable file with a fresh
  // identity would change the PC ID.
  EXPECT_EQ(error_text([] { load_device_identity(PasswordUpdate::Clear()); }), "Windows 사용자 보호 저장소를 열 수 없습니다.");
  EXPECT_EQ(qb::test::read_file(file("device.bin")), R"({"secret":"edited by hand","password":null})");
}

TEST_F(ProfileRecordsWinTest, PcIdAndCredentialPerServerOrigin) {
  const DeviceIdentity device = load_device_identity(PasswordUpdate::Keep());
  // The pairs differ only in the port, so a derivation that dropped the port would give repeated
  // IDs.
  const std::vector<std::string> origins{"ws://127.0.0.1:8080", "ws://127.0.0.1:8081", "wss://signal.example.kr",
                                         "wss://signal.example.kr:8443"};
  std::set<std::string> pc_ids;
  std::set<std::string> credentials;
  for (const auto& origin : origins) {
    const std::string pc_id = derive_fixed_pc_id(device.secret.view(), origin);
    EXPECT_TRUE(matches_fixed_pc_id(pc_id)) << pc_id;
    // The PC ID follows from the credential alone.
    const SecretString credential = hmac_sha256_hex(device.secret.view(), origin);
    const Sha256Digest digest = sha256(text_bytes(credential.view()));
    // The first 12 bytes of the digest become 24 hexadecimal digits, so an ID is 26 characters
    // long with its "D-".
    EXPECT_EQ(pc_id, "D-" + to_hex(std::span(digest.data(), 12)));
    pc_ids.insert(pc_id);
    credentials.insert(std::string(credential.view()));
  }
  EXPECT_EQ(pc_ids.size(), origins.size());
  EXPECT_EQ(credentials.size(), origins.size());
  // The same profile gives the same PC ID again.
  EXPECT_EQ(derive_fixed_pc_id(load_device_identity(PasswordUpdate::Keep()).secret.view(), origins[0]),
            derive_fixed_pc_id(device.secret.view(), origins[0]));
}

TEST_F(ProfileRecordsWinTest, ProcessesStartingTogetherShareOneIdentity) {
  // All the children are started before any is waited for, so they compete to create the missing
  // device file.
  std::vector<ChildProcess> children;
  for (int i = 0; i < 3; ++i) {
    children.push_back(ChildProcess::start_helper("device-pc-id", {path_to_utf8(file("pc-id-" + std::to_string(i)))}));
  }
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(children[i].wait(60000));
    ASSERT_EQ(children[i].exit_code(), 0u);
    ids.insert(qb::test::read_file(file("pc-id-" + std::to_string(i))));
  }
  EXPECT_EQ(ids.size(), 1u);
  // Agreement between the children is not enough: the ID must also match the identity that is left
  // on disk.
  EXPECT_EQ(*ids.begin(), derive_fixed_pc_id(load_device_identity(PasswordUpdate::Keep()).secret.view(), "wss://s.example"));
}

TEST_F(ProfileRecordsWinTest, TwoProcessesEditingContactsLoseNothing) {
  auto a = ChildProcess::start_helper("contacts-editor", {"A", std::to_string(kEditsPerProcess)});
  auto b = ChildProcess::start_helper("contacts-editor", {"B", std::to_string(kEditsPerProcess)});
  // The limit is in milliseconds, so five minutes for the 100 additions and 50 stars of each
  // process.
  ASSERT_TRUE(a.wait(300000));
  ASSERT_TRUE(b.wait(300000));
  EXPECT_EQ(a.exit_code(), 0u);
  EXPECT_EQ(b.exit_code(), 0u);
  const std::vector<Contact> contacts = load_contacts();
  std::set<std::string> addresses;
  std::set<std::uint64_t> pins;
  int starred = 0;
  for (const auto& c : contacts) {
    addresses.insert(c.address);
    if (c.favorite) {
      ++starred;
      ASSERT_TRUE(c.pin_order);
      pins.insert(*c.pin_order);
    }
  }
  // Both processes use their own tag, so no addresses clash and 2 * 100 entries must remain; an
  // update based on an old copy of the file would lose some.
  EXPECT_EQ(contacts.size(), 2u * kEditsPerProcess);
  for (const std::string tag : {"A", "B"}) {
    for (int i = 0; i < kEditsPerProcess; ++i) EXPECT_TRUE(addresses.count(tag + "-" + std::to_string(i))) << tag << i;
  }
  // Odd numbers from 0 to 99 give 50 stars in each process, which is 100 in total and equals
  // kEditsPerProcess.
  EXPECT_EQ(starred, kEditsPerProcess);
  EXPECT_EQ(pins.size(), static_cast<std::size_t>(kEditsPerProcess));  // every star got a number of its own
}

TEST_F(ProfileRecordsWinTest, RememberedPasswordIsSealedAndBoundToItsEntry) {
  upsert_contact("wss://s", "D-0123456789abcdef01234567", "PC", sample_password(5));
  upsert_contact("wss://s", "D-0123456789abcdef0123beef", "Other", std::nullopt);
  const std::string text = qb::test::read_file(file("contacts.json"));
  EXPECT_EQ(text.find("salt"), std::string::npos);
  // The address itself is followed by a plain quote in the file. A backslash before the quote
  // would mean that the login's own JSON had been stored as readable text inside a string.
  EXPECT_EQ(text.find("D-0123456789abcdef01234567\\\""), std::string::npos);
  std::vector<Contact> contacts = load_contacts();
  ASSERT_EQ(contacts.size(), 2u);
  // The entry added first is now at index 1, so the newer one comes first in the list.
  ASSERT_TRUE(contacts[1].saved_login);
  // The hexadecimal text opens to the plaintext only through the store.
  const auto sealed = from_hex(*contacts[1].saved_login);
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("salt"), std::string::npos);
  const auto password = decode_saved_login(contacts[1]);
  ASSERT_TRUE(password);
  EXPECT_EQ(password->salt[0], 5);
  EXPECT_EQ(password->key[31], 0xA0 + 31);
  // Copies a valid login to the other PC's entry. It still opens under the same user, so the
  // refusal has to come from comparing the PC named inside it with the entry.
  contacts[0].saved_login = contacts[1].saved_login;
  EXPECT_EQ(error_text([&] { decode_saved_login(contacts[0]); }), "저장된 비밀번호의 대상 PC가 다릅니다.");
}

TEST_F(ProfileRecordsWinTest, OperatorLoginFileIsSealedPerOrigin) {
  op::Login login;
  const std::string token(64, 'e');
  login.token = SecretString(token);
  login.origin = "http://127.0.0.1:8080";
  login.name = "김상담";
  // One minute ahead, so the login is still valid when it is loaded below.
  login.expires = *op::login_clock_now_ms() + 60000;
  op::store_operator_session(login);
  const std::string stored = qb::test::read_file(file(op::operator_session_file_name(login.origin)));
  EXPECT_EQ(stored.find(token), std::string::npos);
  const auto loaded = op::load_operator_session(login.origin);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->token.view(), token);
  EXPECT_EQ(loaded->name, "김상담");
  // Another port is another origin, so the stored login must not be offered for it.
  EXPECT_EQ(op::load_operator_session("http://127.0.0.1:8081"), std::nullopt);
}

}  // namespace
}  // namespace qb::profile
