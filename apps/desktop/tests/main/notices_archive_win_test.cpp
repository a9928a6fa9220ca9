// The notices archive writer against the real file system (under Wine in this tree).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/system_error_win.h"
#include "base/wide_string.h"
#include "main/notices_archive.h"
#include "support/file_dialog_driver_win.h"
#include "support/test_support.h"

namespace qb::main {
namespace {

namespace fs = std::filesystem;

// The writer takes its path as UTF-8, while the tests work with wide file system paths.
std::string utf8(const fs::path& p) { return qb::narrow(p.wstring()); }

std::string embedded_archive() {
  const auto bytes = notices_archive_bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool is_empty_dir(const fs::path& dir) { return fs::is_empty(dir); }

TEST(NoticesArchiveWriter, WritesExactlyTheEmbeddedBytesToANewFile) {
  // Reading back under exactly the given name shows that Korean characters survive the conversion
  // and that no extension is added to "no-extension".
  for (const char* name : {"Quillbeam-licenses.zip", "오픈소스 고지.zip", "no-extension"}) {
    SCOPED_TRACE(name);
    qb::test::TempDir dir;
    const fs::path target = dir.path() / fs::path(qb::widen(name));
    save_notices_archive(utf8(target));
    EXPECT_EQ(qb::test::read_file(target), embedded_archive());
  }
}

TEST(NoticesArchiveWriter, LeavesAnExistingFileUnchanged) {
  // Longer than the archive, so that writing over it without truncating would still show. The
  // empty file in the list below checks that an existing file is refused even with nothing in it
  // to lose.
  const std::string larger(embedded_archive().size() + 100, 'x');
  for (const std::string& before : {std::string("keep me"), std::string(), larger}) {
    SCOPED_TRACE(before.size());
    qb::test::TempDir dir;
    const fs::path target = dir.path() / "Quillbeam-licenses.zip";
    qb::test::write_file(target, before);
    try {
      save_notices_archive(utf8(target));
      ADD_FAILURE() << "writing onto an existing file succeeded";
    } catch (const qb::Error& e) {
      EXPECT_EQ(e.message(), qb::system_error_text(ERROR_FILE_EXISTS));
    }
    EXPECT_EQ(qb::test::read_file(target), before);
  }
}

TEST(NoticesArchiveWriter, FailsWithTheSystemsErrorWhereNoFileCanBeCreated) {
  struct Case {
    const char* what;
    // Prepares the fresh directory where a case needs it and returns the path to write to. The
    // lambdas capture nothing, so they convert to this plain function pointer.
    fs::path (*target)(const fs::path& dir);
  };
  const Case cases[] = {
      {"existing directory",
       [](const fs::path& d) {
         fs::create_directory(d / "taken.zip");
         return d / "taken.zip";
       }},
      {"missing directory", [](const fs::path& d) { return d / "missing" / "licenses.zip"; }},
      {"empty path", [](const fs::path&) { return fs::path(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qb::test::TempDir dir;
    const fs::path target = c.target(dir.path());
    // Recorded before the call, so the check afterwards can tell that the directory was neither
    // replaced nor filled.
    const bool was_directory = fs::is_directory(target);
    EXPECT_THROW(save_notices_archive(utf8(target)), qb::Error);
    if (was_directory) {
      EXPECT_TRUE(fs::is_directory(target));
      EXPECT_TRUE(is_empty_dir(target));
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    // The writer must not create missing parent directories.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  }
}

TEST(NoticesArchiveWriter, RejectsAPathWithANulCharacter) {
  qb::test::TempDir dir;
  // Handled as a C string, this path would end at the NUL and name the file "a"; the empty
  // directory below shows that no such file was made.
  const std::string path = utf8(dir.path() / "a") + std::string(1, '\0') + "b.zip";
  EXPECT_THROW(save_notices_archive(path), qb::Error);
  EXPECT_TRUE(is_empty_dir(dir.path()));
}

// Without a path the writer asks in a save dialog titled "받을 파일 저장" with no proposed name.
TEST(NoticesArchiveWriter, WithoutAPathACancelledDialogWritesNothing) {
  // The call under test is busy with the dialog, so the user's part needs a thread of its own.
  // Without the async policy it could be deferred until get(), which comes only after that call.
  auto user = std::async(std::launch::async, [] {
    HWND dialog = qb::test::wait_for_own_dialog(L"받을 파일 저장");
    // No value means that no dialog appeared, which differs from a dialog with an empty name
    // field.
    if (!dialog) return std::optional<std::wstring>();
    std::wstring proposed = qb::test::file_name_field(dialog);
    qb::test::cancel_dialog(dialog);
    return std::optional<std::wstring>(proposed);
  });
  EXPECT_NO_THROW(save_notices_archive(std::nullopt));
  const auto proposed = user.get();
  ASSERT_TRUE(proposed.has_value()) << "no save dialog appeared";
  EXPECT_EQ(*proposed, L"");
}

TEST(NoticesArchiveWriter, WithoutAPathWritesWhereTheUserChose) {
  qb::test::TempDir dir;
  const fs::path target = dir.path() / "chosen.zip";
  auto user = std::async(std::launch::async, [&] {
    HWND dialog = qb::test::wait_for_own_dialog(L"받을 파일 저장");
    if (dialog) qb::test::accept_file_dialog(dialog, target.wstring());
    return dialog != nullptr;
  });
  save_notices_archive(std::nullopt);
  // Checked before the file is read, so a missing dialog is reported as such and not as a missing
  // file.
  ASSERT_TRUE(user.get()) << "no save dialog appeared";
  EXPECT_EQ(qb::test::read_file(target), embedded_archive());
}

}  // namespace
}  // namespace qb::main
