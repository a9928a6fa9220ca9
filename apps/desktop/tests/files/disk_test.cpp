// The receiving side and the file-system layer with the POSIX backend, and the link cases that
// only a native file system can show (Wine reports no reparse point for a Unix link).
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

TEST(LinkTest, OpenForReadOpensTheLinkItself) {
  TempDir tmp;
  write_file(tmp.path() / "target", "data");
  fs::create_symlink(tmp.path() / "target", tmp.path() / "link");
  const OpenFile link = open_for_read(tmp.path() / "link");
  EXPECT_TRUE(link.info().reparse_point);
  EXPECT_TRUE(query_entry(tmp.path() / "link")->reparse_point);
  // Following the link gives the four bytes of "data", while the entry query above reports the
  // link.
  EXPECT_EQ(query_target(tmp.path() / "link")->size, 4u);
  // Appending through a link would write into the file it points to, so opening must fail and the
  // target stay as it was.
  EXPECT_NE(message_of([&] { open_for_append(tmp.path() / "link"); }), "no error");
  EXPECT_EQ(read_file(tmp.path() / "target"), "data");
}

TEST(LinkTest, APartialFileThatIsALinkIsRefused) {
  TempDir tmp;
  const std::string digest = sha256_hex("abcd");
  // Two of four bytes would be a usable length, so the refusal can only come from the link.
  write_file(tmp.path() / "elsewhere", "ab");
  fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / ("t.bin.qbm-" + digest + ".part"));
  EXPECT_EQ(message_of([&] { prepare_incoming_file(tmp.path() / "t.bin", 4, digest, kNotCancelled); }),
            "이 경로의 부분 파일을 사용할 수 없습니다.");
  EXPECT_EQ(read_file(tmp.path() / "elsewhere"), "ab");
  // The link and its target, with no temporary file added.
  EXPECT_EQ(names_in(tmp.path()).size(), 2u);
}

TEST(LinkTest, ABatchItemNeverReachesThroughALink) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "dest");
  fs::create_directories(tmp.path() / "outside");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "dest" / "sub");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "linked-dest");
  const std::string digest = sha256_hex("x");
  // Three ways to the outside folder: a link on the way to a file, a link on the way to a folder
  // item, and a destination that is itself a link.
  EXPECT_EQ(message_of([&] { prepare_receive_blocking(tmp.path() / "dest", "sub/x.txt", false, 1, digest, kNotCancelled); }),
            "일반 폴더를 선택하세요.");
  EXPECT_EQ(message_of([&] { prepare_receive_blocking(tmp.path() / "dest", "sub/deeper", true, 0, std::nullopt, kNotCancelled); }),
            "일반 폴더를 선택하세요.");
  EXPECT_EQ(message_of([&] { prepare_receive_blocking(tmp.path() / "linked-dest", "x.txt", false, 1, digest, kNotCancelled); }),
            "일반 폴더를 선택하세요.");
  // Checked after all three refusals, so neither a file nor the folder "deeper" was created behind
  // the link.
  EXPECT_TRUE(names_in(tmp.path() / "outside").empty());
  // A dangling link in the item's place is something that exists.
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dest" / "dangling");
  // Following this link would find nothing and make the name look free; the check must look at the
  // entry itself.
  EXPECT_EQ(message_of([&] { prepare_receive_blocking(tmp.path() / "dest", "dangling", false, 1, digest, kNotCancelled); }),
            "같은 이름의 항목이 이미 있습니다.");
}

TEST(LinkTest, ListingShowsLinksAsThemselves) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "d");
  // The link points back to its own parent, so a walk that followed it would not end by itself.
  fs::create_directory_symlink(tmp.path() / "d", tmp.path() / "d" / "loop");
  const std::vector<FolderChild> children = list_folder(tmp.path() / "d");
  ASSERT_EQ(children.size(), 1u);
  EXPECT_TRUE(query_entry(children[0].path)->reparse_point);
  // Listing through the link is refused outright, not answered with the contents of "d".
  EXPECT_NE(message_of([&] { list_folder(tmp.path() / "d" / "loop"); }), "no error");
}

TEST(ExtendedPathTest, AbsoluteAndNormalNatively) {
  TempDir tmp;
  // "a" need not exist: it cancels out against ".." in the path.
  EXPECT_EQ(extended_length_path(tmp.path() / "a" / ".." / "b"), tmp.path() / "b");
  EXPECT_TRUE(extended_length_path("relative").is_absolute());
}

}  // namespace
}  // namespace qb::files::test
