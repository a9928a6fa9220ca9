// The one-file dialog, driven from a second thread the way a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "base/wide_string.h"
#include "files/file_dialogs.h"
#include "support/file_dialog_driver_win.h"
#include "support/test_support.h"

namespace qb::files {
namespace {

namespace fs = std::filesystem;
using qb::test::wait_for_own_dialog;

constexpr const char* kTitle = "파일 고르기 시험";
const std::wstring kWideTitle = L"파일 고르기 시험";

// What the user saw in the dialog before answering it.
struct Seen {
  bool dialog = false;
  std::wstring file_name;
  bool second_box = false;
};

// The user types `name` into the dialog titled kTitle and presses OK, answers the message box
// the dialog then shows with `button`, and finally cancels the dialog when `cancel_after`.
std::future<Seen> type_name_and_answer_the_box(const fs::path& name, int button, bool cancel_after) {
  return std::async(std::launch::async, [=] {
    Seen seen;
    HWND dialog = wait_for_own_dialog(kWideTitle);
    if (!dialog) return seen;
    seen.dialog = true;
    qb::test::accept_file_dialog(dialog, name.wstring());
    if (HWND box = wait_for_own_dialog(L"", dialog)) {
      seen.second_box = true;
      qb::test::press_button(box, button);
    }
    if (cancel_after) qb::test::cancel_dialog(dialog);
    return seen;
  });
}

TEST(PickFile, SaveDialogShowsTitleAndProposedNameAndReturnsTheTypedPath) {
  struct Case {
    const char* title;
    const char* proposed;
  };
  for (const Case& c : {Case{"오픈소스 고지 저장", "Quillbeam-licenses.zip"}, Case{"받을 파일 저장", ""}}) {
    SCOPED_TRACE(c.title);
    qb::test::TempDir dir;
    const fs::path chosen = dir.path() / L"고른 파일.zip";
    auto user = std::async(std::launch::async, [&] {
      Seen seen;
      HWND dialog = wait_for_own_dialog(qb::widen(c.title));
      if (!dialog) return seen;
      seen.dialog = true;
      seen.file_name = qb::test::file_name_field(dialog);
      qb::test::accept_file_dialog(dialog, chosen.wstring());
      return seen;
    });
    const auto result = pick_file(nullptr, true, c.title, c.proposed, true);
    const Seen seen = user.get();
    ASSERT_TRUE(seen.dialog) << "no dialog with the title appeared";
    EXPECT_EQ(seen.file_name, qb::widen(c.proposed));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, chosen);
    EXPECT_FALSE(fs::exists(chosen)) << "choosing a name must not create the file";
  }
}

TEST(PickFile, CancellingGivesNothing) {
  for (bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "open");
    auto user = std::async(std::launch::async, [] {
      HWND dialog = wait_for_own_dialog(kWideTitle);
      if (dialog) qb::test::cancel_dialog(dialog);
      return dialog != nullptr;
    });
    EXPECT_EQ(pick_file(nullptr, save, kTitle, "name.txt"), std::nullopt);
    EXPECT_TRUE(user.get());
  }
}

TEST(PickFile, OpenDialogReturnsAnExistingFileAndLeavesTheCurrentDirectory) {
  qb::test::TempDir here;
  qb::test::TempDir elsewhere;
  const fs::path existing = elsewhere.path() / "있는 파일.txt";
  qb::test::write_file(existing, "x");
  const fs::path before = fs::current_path();
  fs::current_path(here.path());
  // The user first goes to the other folder, then picks the file by name.
  auto user = std::async(std::launch::async, [&] {
    HWND dialog = wait_for_own_dialog(kWideTitle);
    if (!dialog) return false;
    qb::test::open_folder_in_file_dialog(dialog, elsewhere.path().wstring());
    qb::test::accept_file_dialog(dialog, existing.filename().wstring());
    return true;
  });
  const auto result = pick_file(nullptr, false, kTitle, "");
  const fs::path after = fs::current_path();
  fs::current_path(before);
  EXPECT_TRUE(user.get());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, existing);
  EXPECT_EQ(after, here.path());
}

// The open dialog tells the user that a typed name does not exist and stays open; the user then
// cancels it.
TEST(PickFile, OpenDialogRefusesAMissingFile) {
  qb::test::TempDir dir;
  const fs::path missing = dir.path() / "없는 파일.txt";
  auto user = type_name_and_answer_the_box(missing, IDOK, true);
  EXPECT_EQ(pick_file(nullptr, false, kTitle, ""), std::nullopt);
  const Seen seen = user.get();
  EXPECT_TRUE(seen.dialog);
  EXPECT_TRUE(seen.second_box) << "no notice about the missing file";
}

// Saving onto an existing file asks first when the caller replaces files: yes returns the path,
// no keeps the dialog open.
TEST(PickFile, SaveDialogAsksBeforeReplacingAnExistingFile) {
  for (int answer : {IDYES, IDNO}) {
    SCOPED_TRACE(answer == IDYES ? "yes" : "no");
    qb::test::TempDir dir;
    const fs::path existing = dir.path() / "있는 파일.zip";
    qb::test::write_file(existing, "old");
    auto user = type_name_and_answer_the_box(existing, answer, answer == IDNO);
    const auto result = pick_file(nullptr, true, kTitle, "", true);
    const Seen seen = user.get();
    EXPECT_TRUE(seen.dialog);
    EXPECT_TRUE(seen.second_box) << "no question before replacing";
    if (answer == IDYES) {
      EXPECT_EQ(result, existing);
    } else {
      EXPECT_EQ(result, std::nullopt);
    }
    EXPECT_EQ(qb::test::read_file(existing), "old");
  }
}

}  // namespace
}  // namespace qb::files
