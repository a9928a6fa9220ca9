// The file steps and the data-protection wrapper with the real system calls, including several
// processes of the program working on one profile.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <random>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/utf8_path.h"
#include "child_process_win.h"
#include "profile/atomic_file.h"
#include "profile/file_lock.h"
#include "profile/profile_dir.h"
#include "profile/protect.h"
#include "profile/show_notes.h"
#include "error_text.h"
#include "scoped_env.h"
#include "support/test_support.h"

namespace qb::profile {
namespace {

namespace fs = std::filesystem;
using qb::test::ChildProcess;
using qb::test::ScopedEnv;
using qb::test::TempDir;

using qb::test::error_text;

// The two contents differ in both letter and length, 262144 and 786432 bytes, so a cut or mixed
// file equals neither. They must stay above kHelperRan: objects at namespace scope in one file are
// initialised in order, and the writer role uses both from within that initialiser.
const std::string kContentA(256 * 1024, 'a');
const std::string kContentB(768 * 1024, 'b');

// Helper roles of this executable (see child_process_win.h).
const bool kHelperRan = qb::test::run_helper_role_if_asked({
    // Replaces the target with A and B by turns until it is killed.
    {"atomic-writer",
     [](const std::vector<std::string>& args) {
       const fs::path target = path_from_utf8(args.at(0));
       // The marker comes before the first replace, so the parent's kill can land before, during
       // or after any of them.
       qb::test::touch(path_from_utf8(args.at(1)));
       // Starts with B because the parent has put A in the target, so already the first replace
       // changes the content.
       for (std::uint64_t i = 0;; ++i) write_file_atomic(target, i % 2 == 0 ? kContentB : kContentA);
       return 0;
     }},
    // Holds the profile lock for a while, telling the parent through marker files.
    {"hold-profile-lock",
     [](const std::vector<std::string>& args) {
       const fs::path markers = path_from_utf8(args.at(0));
       FileLock guard = lock_profile();
       qb::test::touch(markers / "held");
       // Gives the parent time to reach its own lock_profile call while the lock is still held.
       std::this_thread::sleep_for(std::chrono::milliseconds(400));
       // Marked before the lock is closed. The other way round, the parent could get the lock and
       // look for the file before it exists.
       qb::test::touch(markers / "released");
       guard.close();
       return 0;
     }},
    // Holds the listener lock until it is killed (at most 60 s).
    {"hold-listener-lock",
     [](const std::vector<std::string>& args) {
       FileLock guard = acquire_listener_lock();
       // Touched only once the lock is held, so the parent cannot try for it too early.
       qb::test::touch(path_from_utf8(args.at(0)));
       std::this_thread::sleep_for(std::chrono::seconds(60));
       return 0;
     }},
});

#include "file_tests.inc.h"

TEST(ProtectWinTest, UserScopeRoundTripNeverHoldsTheSecretInTheClear) {
  const std::string secret = "device secret 비밀 0123456789abcdef";
  const auto plain = std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
  // The second argument chooses sealing (true) or opening (false), the third the machine scope
  // (true) or the user scope (false).
  const SecretBytes sealed = dpapi_transform(plain, true, false);
  const std::string sealed_text(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  EXPECT_GT(sealed.size(), secret.size());
  EXPECT_EQ(sealed_text.find(secret), std::string::npos);
  // Looks for the tail by itself too, since a blob that exposes only part of the secret would pass
  // the search for the whole text.
  EXPECT_EQ(sealed_text.find("0123456789abcdef"), std::string::npos);
  // The scope is fixed when the data is sealed, so opening has to work with either value of the
  // flag.
  for (bool machine : {false, true}) {
    const SecretBytes opened = dpapi_transform(std::span(sealed.data(), sealed.size()), false, machine);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.data()), opened.size()), secret);
  }
  // Two seals of the same text differ: the blob is not a fixed function of the text.
  const SecretBytes again = dpapi_transform(plain, true, false);
  EXPECT_FALSE(std::equal(sealed.begin(), sealed.end(), again.begin(), again.end()));
}

TEST(ProtectWinTest, MachineScopeRoundTrip) {
  const std::string record = R"({"server":"wss://s.example","credential":"abc"})";
  const auto plain = std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
  const SecretBytes sealed = dpapi_transform(plain, true, true);
  // The same holds for a machine-scope blob: opening it with the user flag still gives the record.
  for (bool machine : {true, false}) {
    const SecretBytes opened = dpapi_transform(std::span(sealed.data(), sealed.size()), false, machine);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.data()), opened.size()), record);
  }
}

TEST(ProtectWinTest, JunkAndDamagedBlobsAreRefusedWithoutCause) {
  const std::string secret = "secret";
  const SecretBytes sealed =
      dpapi_transform(std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()), true, false);
  // Empty input, plain JSON that was never sealed, and a real blob cut to half its length.
  std::vector<std::vector<std::uint8_t>> junk{
      {},
      {'{', '"', 's', '"', '}'},
      std::vector<std::uint8_t>(sealed.begin(), sealed.begin() + sealed.size() / 2),
  };
  std::vector<std::uint8_t> flipped(sealed.begin(), sealed.end());
  // Changes a single bit near the end and keeps the length, so only a check of the blob's
  // integrity can notice it.
  flipped[flipped.size() - 5] ^= 0x40;
  junk.push_back(flipped);
  for (std::size_t i = 0; i < junk.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      dpapi_transform(junk[i], false, false);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Windows 사용자 보호 저장소를 열 수 없습니다.");
      // The message has to stand alone, with no system error attached as its cause.
      EXPECT_TRUE(e.causes().empty());
    }
  }
}

TEST(ProfileFilesWinTest, ReplaceClearsTheTemporaryAttribute) {
  TempDir tmp;
  const fs::path target = tmp.path() / "device.bin";
  write_file_atomic(target, std::string_view("x"));
  // A move keeps the file's attributes, so a temporary flag on the file that was written first
  // would otherwise stay on the target.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without this check a failed query would look like
  // a temporary flag that is still there.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_TEMPORARY, 0u);
}

TEST(ProfileFilesWinTest, ReplaceWaitsOutAReaderThatBrieflyHoldsTheTarget) {
  TempDir tmp;
  const fs::path target = tmp.path() / "history.json";
  write_file_atomic(target, std::string_view("old"));
  // An open target refuses the move (access denied) until it is closed; the retries span 300 ms.
  HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread closer([&] {
    // By the retry rule, attempts come at about 0, 20 and 60 ms. Closing after 30 ms makes the
    // early ones meet the open handle and leaves a later one to succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    CloseHandle(reader);
  });
  write_file_atomic(target, std::string_view("new"));
  // Joined before the checks, because destroying a thread that is still joinable ends the process.
  closer.join();
  EXPECT_EQ(qb::test::read_file(target), "new");
  // The target is the only name left, so the failed attempts did not leave their temporary file
  // behind.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"history.json"});
}

TEST(ProfileFilesWinTest, ReplaceOfATargetHeldWithoutDeleteSharingFailsAndKeepsIt) {
  TempDir tmp;
  const fs::path target = tmp.path() / "contacts.json";
  write_file_atomic(target, std::string_view("old"));
  // Sharing only reads refuses the delete access that replacing the file needs, and the handle
  // stays open through the whole call, so waiting and retrying cannot help.
  HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::string error = error_text([&] { write_file_atomic(target, std::string_view("new")); });
  // Closed before the checks, so that the open handle cannot stop TempDir from removing the file.
  CloseHandle(holder);
  EXPECT_NE(error, "no error");
  EXPECT_NE(error.find("(os error "), std::string::npos) << error;
  EXPECT_EQ(qb::test::read_file(target), "old");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"contacts.json"});
}

TEST(ProfileFilesWinTest, SecondProcessWaitsForTheProfileLock) {
  TempDir tmp;
  // Set before the child starts, since the child inherits the environment and must lock the same
  // profile.
  ScopedEnv env("QBM_PROFILE_DIR", path_to_utf8(tmp.path() / "profile"));
  fs::create_directory(tmp.path() / "markers");
  auto child = ChildProcess::start_helper("hold-profile-lock", {path_to_utf8(tmp.path() / "markers")});
  // Without this wait the parent might take the lock first, and the test would prove nothing about
  // waiting.
  ASSERT_TRUE(qb::test::wait_for_file(tmp.path() / "markers" / "held"));
  // Blocks until the child closes its guard.
  FileLock mine = lock_profile();
  // The child let go only after it had marked its release.
  EXPECT_TRUE(fs::exists(tmp.path() / "markers" / "released"));
  ASSERT_TRUE(child.wait(30000));
  EXPECT_EQ(child.exit_code(), 0u);
}

TEST(ProfileFilesWinTest, ListenerLockHeldByAnotherProcessFailsAtOnce) {
  TempDir tmp;
  ScopedEnv env("QBM_PROFILE_DIR", path_to_utf8(tmp.path()));
  auto child = ChildProcess::start_helper("hold-listener-lock", {path_to_utf8(tmp.path() / "held")});
  ASSERT_TRUE(qb::test::wait_for_file(tmp.path() / "held"));
  try {
    // Unlike lock_profile, this does not wait for the holder: it throws at once with a message for
    // the user.
    acquire_listener_lock();
    ADD_FAILURE() << "acquired";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "다른 창에서 이 PC의 접속을 받고 있습니다. 해당 창의 지원을 먼저 종료하세요.");
    EXPECT_TRUE(e.causes().empty());
  }
  // The end of the holder's process releases it.
  child.kill();
  // Would throw if the lock were still held, so the test passes only when a killed holder needs no
  // cleaning up.
  FileLock mine = acquire_listener_lock();
}

TEST(ProfileFilesWinTest, KilledWriterLeavesTheOldOrTheNewFileNeverATornOne) {
  TempDir tmp;
  const fs::path target = tmp.path() / "contacts.json";
  // The target exists before the first writer starts, so even a kill before any replace finds a
  // complete file.
  write_file_atomic(target, kContentA);
  // A fixed seed repeats the same delays on each run, although the point each kill hits still
  // depends on timing.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_ms(0, 60);
  std::set<char> seen;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    // Each round has its own marker, because one left from the round before would end the wait at
    // once.
    const fs::path started = tmp.path() / ("started-" + std::to_string(round));
    auto child = ChildProcess::start_helper("atomic-writer", {path_to_utf8(target), path_to_utf8(started)});
    ASSERT_TRUE(qb::test::wait_for_file(started));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    child.kill();
    const std::string content = qb::test::read_file(target);
    ASSERT_TRUE(content == kContentA || content == kContentB) << "torn file of " << content.size() << " bytes";
    // The check above rules out an empty file, so there is a first character, and it tells A from
    // B.
    seen.insert(content[0]);
  }
  // The kills landed on both sides of replaces: both contents were found at some point.
  EXPECT_EQ(seen.size(), 2u);
  // Temporary files left by killed writers do not disturb later replaces.
  write_file_atomic(target, std::string_view("after"));
  EXPECT_EQ(qb::test::read_file(target), "after");
}

}  // namespace
}  // namespace qb::profile
