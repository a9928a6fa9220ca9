// The Win32 backend under Wine: the checks both backends share, and what only Windows has: share
// modes, folder pins, the temporary attribute and paths beyond MAX_PATH.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "files/batch_manifest.h"
#include "files/file_hash.h"
#include "files/file_system.h"
#include "files/incoming_file.h"
#include "files_test_support.h"

namespace qb::files::test {
namespace {

#include "disk_checks.inc.h"

// Goes through extended_length_path so that files beyond MAX_PATH can be asked about too. A failed
// query returns INVALID_FILE_ATTRIBUTES, which has all bits set, so an EXPECT_FALSE on a flag
// fails for a missing file instead of passing unnoticed.
DWORD attributes_of(const fs::path& path) { return GetFileAttributesW(extended_length_path(path).c_str()); }

// Removes a tree that may lie beyond MAX_PATH (std::filesystem cannot reach there).
void remove_tree(const fs::path& path) {
  if (query_entry(path)->kind == FileKind::directory) {
    // Children go first: RemoveDirectoryW only removes an empty folder.
    for (const FolderChild& child : list_folder(path)) remove_tree(child.path);
    ASSERT_TRUE(RemoveDirectoryW(path.c_str()));
  } else {
    delete_file(path);
  }
}

// With flags of 0 the move neither replaces an existing target nor falls back to copying, so the
// result tells only whether a plain rename was possible.
bool renames(const fs::path& from, const fs::path& to) { return MoveFileExW(from.c_str(), to.c_str(), 0) != 0; }

TEST(FolderPinWinTest, HoldsTheFolderInPlaceButLetsChildrenBeCreated) {
  TempDir tmp;
  const fs::path dest = tmp.path() / "dest";
  const fs::path moved = tmp.path() / "moved";
  fs::create_directory(dest);
  {
    // The pin lives until the end of this block. The same rename that fails inside it has to
    // succeed right after it.
    const FolderPin pin = require_plain_folder(dest);
    EXPECT_FALSE(renames(dest, moved));
    EXPECT_FALSE(RemoveDirectoryW(dest.c_str()));
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_FALSE(fs::exists(moved));

    EXPECT_TRUE(CreateDirectoryW((dest / "child").c_str(), nullptr));
    std::optional<OpenFile> file = create_new_file(dest / "new.txt", false);
    ASSERT_TRUE(file);
    file->write_all(text_bytes("inside"));
    file->close();
    EXPECT_EQ(read_file(dest / "new.txt"), "inside");
    // The receiver pins the same folder again for every item of a batch.
    std::optional<IncomingFile> item =
        prepare_receive_blocking(dest, "child/item.txt", false, 2, sha256_hex("ok"), kNotCancelled);
    ASSERT_TRUE(item);
    // The item holds the subfolder it is being written into, so "child" cannot be swapped away
    // between preparation and finish.
    EXPECT_FALSE(renames(dest / "child", tmp.path() / "child-moved"));
    item->append(text_bytes("ok"));
    finish_incoming_file(std::move(*item));
    EXPECT_EQ(read_file(dest / "child" / "item.txt"), "ok");
  }
  EXPECT_TRUE(renames(dest, moved));
}

TEST(FolderPinWinTest, AnOpenWithAttributeRightsAloneWouldNotHoldIt) {
  TempDir tmp;
  const fs::path dest = tmp.path() / "dest";
  fs::create_directory(dest);
  // Windows leaves a handle that asks only for attribute rights out of its share-mode checks, so
  // FILE_SHARE_READ here blocks nobody. The backup flag is what allows opening a folder at all.
  HANDLE weak = CreateFileW(dest.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(weak, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(renames(dest, tmp.path() / "moved"));
  CloseHandle(weak);
}

TEST(ShareModeWinTest, AnOfferedFileCanBeReadButNotChangedWhileOpen) {
  TempDir tmp;
  const fs::path path = tmp.path() / "source.bin";
  write_file(path, "offered");
  {
    const OpenFile source = open_for_read(path);
    // This open shares everything itself, so a refusal can only come from the share mode that
    // open_for_read chose.
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // Read before another Win32 call can overwrite the error code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(renames(path, tmp.path() / "renamed"));
    // Sharing only reading would clash with a handle that has write access, so success also shows
    // that the source was opened for reading alone.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
  }
  // A file that someone is still writing is not offered.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // The writer shares both reading and writing, so it is open_for_read that does not put up with a
  // writer.
  EXPECT_NE(message_of([&] { open_for_read(path); }), "no error");
  CloseHandle(writer);
}

// (Wine keeps no temporary attribute on its files, so only its absence afterwards shows here.)
TEST(ResumeWinTest, AKeptPartialFileIsAPlainFileAndResumes) {
  TempDir tmp;
  const std::string bytes = pattern_bytes(3000);
  IncomingFile first = prepare_incoming_file(tmp.path() / "a.bin", bytes.size(), sha256_hex(bytes), kNotCancelled);
  first.append(text_bytes(bytes).first(1000));
  const fs::path partial = *first.partial_path;
  first.drop_incoming_file();
  // Checked first because INVALID_FILE_ATTRIBUTES would also contain the temporary bit, which
  // would make the next failure misleading.
  ASSERT_NE(attributes_of(partial), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(attributes_of(partial) & FILE_ATTRIBUTE_TEMPORARY);

  IncomingFile second = prepare_incoming_file(tmp.path() / "a.bin", bytes.size(), sha256_hex(bytes), kNotCancelled);
  EXPECT_EQ(second.start_offset, 1000u);
  second.append(text_bytes(bytes).subspan(1000));
  finish_incoming_file(std::move(second));
  EXPECT_EQ(read_file(tmp.path() / "a.bin"), bytes);
  EXPECT_FALSE(attributes_of(tmp.path() / "a.bin") & FILE_ATTRIBUTE_TEMPORARY);
}

TEST(LongPathWinTest, NestedEntriesBeyondMaxPathArriveResumeAndWalk) {
  TempDir tmp;
  std::string entry;
  // A round adds 45 UTF-16 units, or 46 once the number has two digits: 10 * 45 + 2 * 46 = 542,
  // more than twice MAX_PATH before the temporary folder is counted.
  for (int i = 0; i < 12; ++i) entry += "폴더 " + std::string(40, 'x') + std::to_string(i) + "/";
  const std::string top = entry.substr(0, entry.find('/'));
  entry += "끝 😀.txt";
  validate_entry_path(entry);
  const std::string bytes = pattern_bytes(70000);
  const std::string digest = sha256_hex(bytes);

  std::optional<IncomingFile> item = prepare_receive_blocking(tmp.path(), entry, false, bytes.size(), digest, kNotCancelled);
  ASSERT_TRUE(item);
  EXPECT_GT(item->final_path.native().size(), std::size_t{MAX_PATH});
  // The twelve nested folders plus the chosen folder itself.
  EXPECT_EQ(item->pinned_folders.size(), 13u);
  item->append(text_bytes(bytes).first(30000));
  item.reset();  // the connection ends: kept as partial file

  item = prepare_receive_blocking(tmp.path(), entry, false, bytes.size(), digest, kNotCancelled);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->start_offset, 30000u);
  // Copied now, because finishing moves the item away.
  const fs::path final_path = item->final_path;
  item->append(text_bytes(bytes).subspan(30000));
  finish_incoming_file(std::move(*item));
  item.reset();

  OpenFile received = open_for_read(final_path);
  EXPECT_EQ(sha256_file(received, bytes.size(), kNotCancelled), digest);
  // A handle from open_for_read refuses deletion, so it must be closed before remove_tree gets to
  // the file.
  received.close();

  // The sender's walk reaches as deep.
  std::vector<BatchItem> items;
  std::uint64_t path_bytes = 0;
  // The walk puts `top` in front of what it finds, so the path equals the whole entry again. The
  // folders on the way are not empty and yield no items of their own.
  walk_batch_folder(tmp.path() / utf8(top), top, items, path_bytes);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, entry);
  EXPECT_EQ(items[0].size, bytes.size());

  remove_tree(extended_length_path(tmp.path() / utf8(top)));
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(FreeSpaceWinTest, TheCheckHoldsBelowTheChosenFolder) {
  TempDir tmp;
  ASSERT_TRUE(available_space(extended_length_path(tmp.path())));
  const std::string refusal = message_of([&] {
    // 2^60 bytes are 2^40 MiB, the 1099511627776 in the message.
    prepare_receive_blocking(tmp.path(), "huge.bin", false, std::uint64_t{1} << 60, sha256_hex(""), kNotCancelled);
  });
  EXPECT_TRUE(refusal.starts_with("저장 공간이 부족합니다. 필요 1099511627776 MiB · 남음 ")) << refusal;
  // The refusal comes before anything is created, so not even an empty partial file stays behind.
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(ExtendedPathWinTest, Forms) {
  // The prefix turns off Windows' own path parsing, so ".." and forward slashes have to be
  // resolved before it is added.
  EXPECT_EQ(extended_length_path(L"C:\\a\\..\\b/c").native(), L"\\\\?\\C:\\b\\c");
  EXPECT_EQ(extended_length_path(L"\\\\server\\share\\x").native(), L"\\\\?\\UNC\\server\\share\\x");
  // A path that already has the prefix is left untouched, including the trailing dot that ordinary
  // normalisation would strip.
  EXPECT_EQ(extended_length_path(L"\\\\?\\C:\\kept as is.").native(), L"\\\\?\\C:\\kept as is.");
}

}  // namespace
}  // namespace qb::files::test
