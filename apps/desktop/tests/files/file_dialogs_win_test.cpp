// The transfer dialogs under Wine, answered from a second thread the way a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <future>

#include "base/wide_string.h"
#include "files/batch_manifest.h"
#include "files/file_dialogs.h"
#include "files_test_support.h"
#include "support/file_dialog_driver_win.h"

namespace qb::files::test {
namespace {

using qb::test::wait_for_own_dialog;

// Waits for the dialog titled `title`, types `name` and presses OK; false when no dialog came.
std::future<bool> user_types(std::wstring title, std::wstring name) {
  return std::async(std::launch::async, [title, name] {
    HWND dialog = wait_for_own_dialog(title);
    if (!dialog) return false;
    qb::test::accept_file_dialog(dialog, name);
    return true;
  });
}

std::future<bool> user_cancels(std::wstring title) {
  return std::async(std::launch::async, [title] {
    HWND dialog = wait_for_own_dialog(title);
    if (dialog) qb::test::cancel_dialog(dialog);
    return dialog != nullptr;
  });
}

TEST(TransferDialogWinTest, TheSendDialogReturnsTheChosenFile) {
  TempDir tmp;
  const fs::path file = tmp.path() / utf8("보낼 자료 😀.bin");
  write_file(file, "x");
  auto user = user_types(L"보낼 파일 선택", file.wstring());
  const std::optional<fs::path> chosen = choose_transfer_file(false);
  EXPECT_TRUE(user.get());
  EXPECT_EQ(chosen, file);
}

// The receiver refuses an existing target itself; the dialog asks nothing.
TEST(TransferDialogWinTest, TheReceiveDialogTakesAnyNameWithoutAskingToReplace) {
  TempDir tmp;
  for (const std::string name : {"새 파일.bin", "있는 파일.bin"}) {
    const fs::path target = tmp.path() / utf8(name);
    if (name == "있는 파일.bin") write_file(target, "old");
    auto user = user_types(L"받을 파일 저장", target.wstring());
    const std::optional<fs::path> chosen = choose_transfer_file(true);
    EXPECT_TRUE(user.get());
    EXPECT_EQ(chosen, target);
  }
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"있는 파일.bin"});
}

TEST(TransferDialogWinTest, CancelledDialogsGiveNothing) {
  for (const bool receive : {false, true}) {
    auto user = user_cancels(receive ? L"받을 파일 저장" : L"보낼 파일 선택");
    EXPECT_EQ(choose_transfer_file(receive), std::nullopt);
    EXPECT_TRUE(user.get());
  }
  auto user = user_cancels(L"여러 파일");
  EXPECT_EQ(file_dialog(nullptr, false, true, "여러 파일", ""), std::nullopt);
  EXPECT_TRUE(user.get());
}

TEST(TransferDialogWinTest, AMultipleSelectionGivesEveryPathInOrder) {
  TempDir tmp;
  for (const std::string name : {"가.txt", "b.txt", "c 😀.txt"}) write_file(tmp.path() / utf8(name), name);
  auto user = std::async(std::launch::async, [&] {
    HWND dialog = wait_for_own_dialog(L"여러 파일");
    if (!dialog) return false;
    qb::test::open_folder_in_file_dialog(dialog, tmp.path().wstring());
    qb::test::accept_file_dialog(dialog, L"\"c 😀.txt\" \"가.txt\" \"b.txt\"");
    return true;
  });
  const auto chosen = file_dialog(nullptr, false, true, "여러 파일", "");
  EXPECT_TRUE(user.get());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, (std::vector<fs::path>{tmp.path() / utf8("c 😀.txt"), tmp.path() / utf8("가.txt"),
                                            tmp.path() / "b.txt"}));
}

// The folder dialog runs on a thread of its own: it needs a single-threaded apartment.
TEST(TransferDialogWinTest, TheFolderDialogCanBeCancelled) {
  auto user = user_cancels(L"");
  auto shown = std::async(std::launch::async, [] { return pick_folder(nullptr, "묶음을 저장할 폴더 선택"); });
  EXPECT_TRUE(user.get());
  EXPECT_EQ(shown.get(), std::nullopt);
}

// OK hands back the folder selected in the dialog's tree (Wine's dialog starts at the desktop and
// does not read the edit field), as a file-system path.
TEST(TransferDialogWinTest, TheFolderDialogReturnsTheSelectedFolder) {
  auto user = std::async(std::launch::async, [] {
    HWND dialog = wait_for_own_dialog(L"");
    if (dialog) qb::test::press_button(dialog, IDOK);
    return dialog != nullptr;
  });
  auto shown = std::async(std::launch::async, [] { return pick_folder(nullptr, "묶음을 저장할 폴더 선택"); });
  EXPECT_TRUE(user.get());
  const std::optional<fs::path> folder = shown.get();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(*folder)) << folder->string();
  EXPECT_TRUE(require_plain_folder(*folder).is_open());
}

}  // namespace
}  // namespace qb::files::test
