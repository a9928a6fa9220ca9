// The virtual files' portable part: the descriptor list, the FILEGROUPDESCRIPTORW bytes, the
// source's waits (with an injected clock) and the staging folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "file_clipboard/virtual_files.h"
#include "support/test_support.h"

namespace qb::file_clipboard {
namespace {

namespace fs = std::filesystem;
using files::Entry;
using namespace std::chrono_literals;

// Turns the outcome of `f` into text, so a refused and an accepted call can be compared the same
// way: the message of a thrown Error, or "no error" when `f` returns. Exceptions of other types
// pass through and fail the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "no error";
}

// "a/z" alone brings in "a", and the result is sorted by path bytes: "A" (0x41) comes before "a"
// (0x61) although it was listed last. In that order a folder always stands ahead of what it holds,
// because its path is a prefix of theirs.
TEST(DescriptorList, ImpliedFoldersPrecedeWhatTheyHoldInByteOrder) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<Entry> expected;
  };
  const std::vector<Case> cases = {
      {"one deep file", {{"a/b/c.txt", 5, false}}, {{"a", 0, true}, {"a/b", 0, true}, {"a/b/c.txt", 5, false}}},
      {"listed folder stays once", {{"a", 0, true}, {"a/x", 1, false}}, {{"a", 0, true}, {"a/x", 1, false}}},
      {"byte order, not entry order",
       {{"b.txt", 2, false}, {"a/z", 3, false}, {"A", 0, true}},
       {{"A", 0, true}, {"a", 0, true}, {"a/z", 3, false}, {"b.txt", 2, false}}},
      {"a later entry replaces one with its path", {{"d", 0, true}, {"d", 7, false}}, {{"d", 7, false}}},
      {"an implied folder does not replace a listed entry", {{"e", 0, true}, {"e/f", 1, false}},
       {{"e", 0, true}, {"e/f", 1, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(build_descriptor_list(c.entries), c.expected) << c.name;
}

TEST(DescriptorList, PathAndCountLimits) {
  const std::string too_long = "탐색기 클립보드 경로가 너무 깁니다. 파일 보내기를 이용하세요.";
  const std::string too_many = "탐색기에서 한 번에 처리할 폴더가 너무 많습니다.";
  // 259 units is the longest path that passes, because the name field of a record holds 260 UTF-16
  // units and the last one must stay zero.
  EXPECT_EQ(message_of([] { build_descriptor_list({{std::string(259, 'x'), 1, false}}); }), "no error");
  EXPECT_EQ(message_of([] { build_descriptor_list({{std::string(260, 'x'), 1, false}}); }), too_long);
  // A character above U+FFFF counts two units: 257 + 2 = 259 passes, 258 + 2 = 260 fails.
  EXPECT_EQ(message_of([] { build_descriptor_list({{std::string(257, 'x') + "😀", 1, false}}); }), "no error");
  EXPECT_EQ(message_of([] { build_descriptor_list({{std::string(258, 'x') + "😀", 1, false}}); }), too_long);

  // 8192 folders each holding one file: 16384 entries with the implied folders.
  auto tree = [](std::size_t folders, bool extra) {
    std::vector<Entry> entries;
    // Each "dN/f" yields two entries, the file and its implied folder. The extra "last" has no
    // folder, so it adds exactly one: 16385, the first count that is refused.
    for (std::size_t i = 0; i < folders; ++i) entries.push_back({"d" + std::to_string(i) + "/f", 1, false});
    if (extra) entries.push_back({"last", 1, false});
    return entries;
  };
  EXPECT_EQ(build_descriptor_list(tree(8192, false)).size(), 16384u);
  EXPECT_EQ(message_of([&] { build_descriptor_list(tree(8192, true)); }), too_many);
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // Low byte first. The top byte is cast before its shift because a byte promoted to int and
  // shifted by 24 could reach the sign bit.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

TEST(FileGroupDescriptor, ByteLayoutOfEachRecord) {
  // The size needs more than 32 bits, so that both halves of the size field are checked:
  // 0x123456789 splits into high 0x1 and low 0x23456789.
  const DescriptorList list = {{"폴더", 0, true}, {"폴더/big.bin", 0x123456789ull, false}};
  const std::vector<std::uint8_t> bytes = file_group_descriptor(list);
  // A four-byte count, then 592 bytes a record: 72 bytes of fixed fields and 260 name units of two
  // bytes each.
  ASSERT_EQ(bytes.size(), 4 + 2 * 592u);
  EXPECT_EQ(u32_at(bytes, 0), 2u);
  struct Record {
    std::size_t at;
    std::uint32_t attributes, high, low;
    std::u16string name;
  };
  // The second record starts right after the first, at 4 + 592. Its expected name shows that the
  // list's "/" is written as a backslash.
  const Record records[] = {{4, 0x10, 0, 0, u"폴더"}, {4 + 592, 0x80, 0x1, 0x23456789, u"폴더\\big.bin"}};
  for (const Record& r : records) {
    // This word is the same for a folder and a file; the attributes and the two size words further
    // down tell them apart.
    EXPECT_EQ(u32_at(bytes, r.at), 0x80000044u);
    for (std::size_t zero = r.at + 4; zero < r.at + 36; ++zero) EXPECT_EQ(bytes[zero], 0) << "clsid/sizel/pointl " << zero;
    EXPECT_EQ(u32_at(bytes, r.at + 36), r.attributes);
    for (std::size_t zero = r.at + 40; zero < r.at + 64; ++zero) EXPECT_EQ(bytes[zero], 0) << "times " << zero;
    EXPECT_EQ(u32_at(bytes, r.at + 64), r.high);
    EXPECT_EQ(u32_at(bytes, r.at + 68), r.low);
    std::u16string name;
    for (std::size_t u = 0; u < 260; ++u) {
      const char16_t unit = static_cast<char16_t>(bytes[r.at + 72 + 2 * u] | bytes[r.at + 73 + 2 * u] << 8);
      if (u < r.name.size()) {
        name += unit;
      } else {
        // The units after the name must be written as zeros up to the end of the field, which also
        // gives the name its terminator.
        EXPECT_EQ(unit, 0) << "zero fill at unit " << u;
      }
    }
    EXPECT_EQ(name, r.name);
  }
}

// A clock the test moves by hand.
struct TestClock {
  // Atomic because the waiting thread reads the clock while the test thread moves it.
  std::atomic<Clock::rep> ticks{0};
  Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks.load())); }
  void advance(Clock::duration d) { ticks += d.count(); }
  // The returned function keeps a pointer to this clock, so the clock must outlive each source
  // made with it. In the fixture it does: the clock is a member and the sources are locals of the
  // test bodies.
  std::function<Clock::time_point()> fn() {
    return [this] { return now(); };
  }
};

// Sources made here share the fixture's temporary folder as their staging folder, and its
// hand-moved clock. Time stands still unless a test advances it, so a wait ends only through a
// file, a change to the source or an explicit advance.
class VirtualFilesWait : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualFiles> make(PostPasteRequest post) {
    return std::make_shared<VirtualFiles>(7, temp.path(), std::move(post), clock.fn());
  }
  // A post function that accepts each request, counts it and checks that the source passes on the
  // id it was made with, 7.
  PostPasteRequest counting() {
    return [this](std::uint64_t id) {
      EXPECT_EQ(id, 7u);
      ++posted;
      return true;
    };
  }
  qb::test::TempDir temp;
  TestClock clock;
  std::atomic<int> posted{0};
};

TEST_F(VirtualFilesWait, FirstRequestPostsOnceAndAFullQueueIsTriedAgain) {
  std::atomic<int> refused{0};
  auto source = make([&](std::uint64_t) {
    // Only the first call is refused, as a full queue would do; the second is accepted and
    // counted.
    if (refused++ == 0) return false;
    ++posted;
    return true;
  });
  qb::test::write_file(temp.path() / "a.txt", "a");
  qb::test::write_file(temp.path() / "b.txt", "b");
  // The file is already there, yet the answer is not_posted: the request has to go out before the
  // folder counts. A refused post leaves requested() false, which is what lets the next call post
  // again.
  EXPECT_EQ(source->wait_for_file("a.txt"), FileWait::not_posted);
  EXPECT_FALSE(source->requested());
  EXPECT_EQ(source->wait_for_file("a.txt"), FileWait::ready);
  // A different file, but the same source: the request already went out, so the count below stays
  // at one.
  EXPECT_EQ(source->wait_for_file("b.txt"), FileWait::ready);
  EXPECT_EQ(posted.load(), 1);
  EXPECT_TRUE(source->requested());
}

TEST_F(VirtualFilesWait, AFileArrivingWakesTheWaiter) {
  auto source = make(counting());
  fs::create_directories(temp.path() / "sub");
  // The wait blocks, so it runs on a thread of its own. The loop below holds the test back until
  // the request is out, so the file really arrives after it.
  auto waiting = std::async(std::launch::async, [&] { return source->wait_for_file("sub/late.txt"); });
  while (!source->requested()) std::this_thread::yield();
  qb::test::write_file(temp.path() / "sub" / "late.txt", "done");
  // Called only once the file is completely written, so a waiter woken by it finds the whole file.
  source->touch_virtual_source(false, true);
  EXPECT_EQ(waiting.get(), FileWait::ready);
}

// The limit is exclusive: exactly 90 seconds is still in time, and one clock tick more is a stall.
TEST(FileRequestStall, MoreThanNinetySecondsWithoutProgress) {
  const Clock::time_point last{};
  EXPECT_FALSE(file_request_stalled(last, last + 89s));
  EXPECT_FALSE(file_request_stalled(last, last + 90s));
  EXPECT_TRUE(file_request_stalled(last, last + 90s + Clock::duration(1)));
}

TEST_F(VirtualFilesWait, NinetySecondsWithoutProgressIsAReadFault) {
  auto source = make(counting());
  auto waiting = std::async(std::launch::async, [&] { return source->wait_for_file("never.txt"); });
  while (!source->requested()) std::this_thread::yield();
  // The clock moves only after the request was made, so that the 91 seconds count against it.
  // Nothing touches the source afterwards: the waiter has to look at the clock by itself rather
  // than rely on being woken.
  clock.advance(91s);
  EXPECT_EQ(waiting.get(), FileWait::read_fault);
}

TEST_F(VirtualFilesWait, AFailedTransferAndAClosedSourceEndTheWait) {
  struct Case {
    const char* name;
    std::function<void(VirtualFiles&)> end;
    FileWait expected;
  };
  const Case cases[] = {
      {"transfer over without the file", [](VirtualFiles& s) { s.touch_virtual_source(true, false); }, FileWait::read_fault},
      {"source closed", [](VirtualFiles& s) { s.mark_virtual_source_closed(); }, FileWait::aborted},
  };
  for (const Case& c : cases) {
    // A new source for each case, because both ways of ending are permanent.
    auto source = make(counting());
    auto waiting = std::async(std::launch::async, [&] { return source->wait_for_file("missing.txt"); });
    while (!source->requested()) std::this_thread::yield();
    c.end(*source);
    EXPECT_EQ(waiting.get(), c.expected) << c.name;
    // The clock stands still and nobody touches the source now, so this returns only if the source
    // remembers how it ended.
    EXPECT_EQ(source->wait_for_file("missing.txt"), c.expected) << c.name << ", asked again";
  }
}

TEST_F(VirtualFilesWait, ALinkInTheStagingFolderIsNoFile) {
  auto source = make(counting());
  qb::test::write_file(temp.path() / "target.txt", "outside");
  fs::create_symlink(temp.path() / "target.txt", temp.path() / "link.txt");
  // Declares the transfer over before asking, so the wait has a reason to end. The link's target
  // is an ordinary file in the same folder: were the link followed, the answer would be ready.
  source->touch_virtual_source(true, false);
  EXPECT_EQ(source->wait_for_file("link.txt"), FileWait::read_fault);
}

TEST(StagingFolder, NamedRandomlyAndRemovedWithoutFollowingLinks) {
  qb::test::TempDir temp;
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(outside / "deep");
  qb::test::write_file(outside / "keep.txt", "keep");
  qb::test::write_file(outside / "deep" / "keep2.txt", "keep");

  const fs::path first = create_staging_folder(temp.path());
  const fs::path second = create_staging_folder(temp.path());
  EXPECT_NE(first, second);
  for (const fs::path& folder : {first, second}) {
    const std::string name = folder.filename().string();
    // The 16 characters of the prefix plus six random letters or digits.
    ASSERT_EQ(name.size(), 22u);
    EXPECT_EQ(name.substr(0, 16), "Quillbeam-paste-");
    for (char c : name.substr(16)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  }
  fs::create_directories(first / "a" / "b");
  qb::test::write_file(first / "a" / "b" / "f.txt", "x");
  // One link to a folder deep inside and one to a file at the top, so the removal meets both kinds
  // while it descends.
  fs::create_directory_symlink(outside, first / "a" / "folder-link");
  fs::create_symlink(outside / "keep.txt", first / "file-link");
  {
    // The removal is triggered by the end of this scope, which drops the last reference to the
    // source. No file is asked for, so the missing post function is never called.
    auto source = std::make_shared<VirtualFiles>(1, first, nullptr);
  }
  // symlink_status looks at the path itself; a plain exists() would follow a link and report a
  // dangling one as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(first)));
  EXPECT_EQ(qb::test::read_file(outside / "keep.txt"), "keep");
  EXPECT_EQ(qb::test::read_file(outside / "deep" / "keep2.txt"), "keep");

  // A link put where the folder was goes as the link; its target stays.
  fs::remove(second);
  fs::create_directory_symlink(outside, second);
  remove_staging_folder(second);
  EXPECT_FALSE(fs::exists(fs::symlink_status(second)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(PasteIds, GrowByOne) {
  const std::uint64_t first = next_paste_id();
  // Only the step and the lower bound are fixed, not the number the count starts from.
  EXPECT_EQ(next_paste_id(), first + 1);
  EXPECT_GE(first, 1u);
}

}  // namespace
}  // namespace qb::file_clipboard
