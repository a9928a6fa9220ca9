// The profile directory rules, the replace's retry rule and the file steps on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/utf8_path.h"
#include "profile/atomic_file.h"
#include "profile/file_lock.h"
#include "profile/profile_dir.h"
#include "profile/show_notes.h"
#include "error_text.h"
#include "scoped_env.h"
#include "support/test_support.h"

namespace qb::profile {
namespace {

namespace fs = std::filesystem;
using qb::test::ScopedEnv;
using qb::test::TempDir;

using qb::test::error_text;

TEST(ProfileDirTest, FolderFollowsTheEnvironmentRules) {
  // An empty optional is a variable that is not set, which is a different case from one set to an
  // empty string.
  struct Case {
    std::optional<std::string> qbm;
    std::optional<std::string> local;
    bool host;
    fs::path expected;
  };
  // A set QBM_PROFILE_DIR wins even when it is empty, so the fourth row gives an empty path and
  // does not fall back to the local folder. Only the fallback adds "Quillbeam"; the host flag adds
  // "Host" to either one.
  const std::vector<Case> cases{
      {"/data/p", "/ignored", false, "/data/p"},
      {"/data/p", std::nullopt, true, "/data/p/Host"},
      {"relative/dir", std::nullopt, false, "relative/dir"},
      {"", "/ignored", false, ""},
      {"", std::nullopt, true, "Host"},
      {std::nullopt, "/home/u/AppData/Local", false, "/home/u/AppData/Local/Quillbeam"},
      {std::nullopt, "/home/u/AppData/Local", true, "/home/u/AppData/Local/Quillbeam/Host"},
      {"/프로필/상담", std::nullopt, false, path_from_utf8("/프로필/상담")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qbm.value_or("(none)") + " | " + c.local.value_or("(none)"));
    EXPECT_EQ(profile_dir_from(c.qbm, c.local, c.host), c.expected);
  }
  EXPECT_EQ(error_text([] { profile_dir_from(std::nullopt, std::nullopt, false); }), "로컬 저장 위치를 찾을 수 없습니다.");
}

TEST(ProfileDirTest, ProfileDirCreatesTheFolderOnEveryCall) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "b";
  ScopedEnv env("QBM_PROFILE_DIR", path_to_utf8(dir));
  EXPECT_EQ(profile_dir(), dir);
  EXPECT_TRUE(fs::is_directory(dir));
  // Deleting the tree between the calls would expose a folder that is created just once per
  // process; profile_file has to bring it back as well.
  fs::remove_all(tmp.path() / "a");
  EXPECT_EQ(profile_file(kContactsFile), dir / "contacts.json");
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST(ProfileDirTest, MissingLocalAppDataFailsEveryProfileOperation) {
  ScopedEnv qbm("QBM_PROFILE_DIR", std::nullopt);
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(error_text([] { profile_dir(); }), "로컬 저장 위치를 찾을 수 없습니다.");
  EXPECT_EQ(error_text([] { lock_profile(); }), "로컬 저장 위치를 찾을 수 없습니다.");
  EXPECT_EQ(error_text([] { set_show_notes(true); }), "로컬 저장 위치를 찾을 수 없습니다.");
}

TEST(ReplaceRetryTest, RetriesOnlyTransientFailuresWithGrowingSleeps) {
  struct Case {
    std::string name;
    // Zero means success. Rows that must stop early carry a spare 0 at the end, so one attempt too
    // many would turn the expected failure into a success.
    std::vector<std::uint32_t> results;  // what each attempt returns, in order
    std::uint32_t expected;
    // The pause starts at 20 ms and doubles. Five failed attempts sleep 20 + 40 + 80 + 160 = 300
    // ms, with no sleep after the last one.
    std::vector<int> sleeps_ms;
    int attempts;
  };
  const std::vector<Case> cases{
      {"first_succeeds", {0}, 0, {}, 1},
      {"third_after_sharing_violations", {32, 32, 0}, 0, {20, 40}, 3},
      {"lock_violation_then_success", {33, 0}, 0, {20}, 2},
      {"access_denied_five_times", {5, 5, 5, 5, 5, 0}, 5, {20, 40, 80, 160}, 5},
      {"other_code_fails_at_once", {2, 0}, 2, {}, 1},
      {"transient_then_other_code", {5, 87, 0}, 87, {20}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    std::vector<int> sleeps;
    // The replace, the test for transient codes and the sleep are all passed in, so the rule runs
    // here without files or real waiting, and next ends up as the number of attempts.
    const auto code = replace_with_retries([&] { return c.results[next++]; },
                                           [](std::uint32_t code) { return code == 5 || code == 32 || code == 33; },
                                           [&](std::chrono::milliseconds ms) { sleeps.push_back(static_cast<int>(ms.count())); });
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(sleeps, c.sleeps_ms);
    EXPECT_EQ(static_cast<int>(next), c.attempts);
  }
}

TEST(TemporaryNameTest, SixLettersOrDigitsAfterTmp) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto name = random_temporary_name();
    // Four characters of ".tmp" and six random ones.
    ASSERT_EQ(name.size(), 10u);
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    seen.insert(name);
  }
  // Leaves room for a few chance repeats among 200 names, while a generator that keeps returning
  // the same names still fails.
  EXPECT_GT(seen.size(), 190u);
}

#include "file_tests.inc.h"

}  // namespace
}  // namespace qb::profile
