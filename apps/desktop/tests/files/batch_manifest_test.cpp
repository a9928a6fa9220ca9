/*
 * Checks what a batch of files must satisfy before it is sent, from a single path up to a whole
 * manifest, and the folder walk that produces one. Most tests are tables of inputs and expected
 * messages: path_rule and manifest_rule run a validator and give back the text of its error, or
 * "no error". The walk tests build real trees in a temporary folder, and walk_picks sends each
 * pick through walk_batch_folder with one shared item list and byte total, then sorts.
 * batch_manifest_of turns those items into a manifest, which the validator has to accept in turn.
 */
#include "files/batch_manifest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "files/upper_case.h"
#include "files_test_support.h"

namespace qb::files::test {
namespace {

std::string path_rule(const std::string& path) {
  return message_of([&] { validate_entry_path(path); });
}

// ---- one path ----

TEST(EntryPathTest, AcceptsHarmlessRelativePaths) {
  // Many of these are near misses of refused names. "COM10" and "CON1" only begin like a device,
  // "myfile.part" lacks the ".qbm-" part, and "file.qbm-0123.part.txt" does not end in ".part".
  const std::string accepted[] = {
      "a", "a..b", "report.txt", "console", "COM10", "COMX", "LPT10", "COM", "CON1", "CONIN$x", "nul_x",
      "file.qbm-0123.part.txt", "myfile.part", "x.qbm-", "a/b/c", "사진/여행 😀.jpg", " leading blank",
      ".hidden", "a\u00A0",  // only a trailing blank or dot is refused, not other white space
      "ǅ.txt", std::string(1024, 'x'),
  };
  for (const std::string& path : accepted) EXPECT_EQ(path_rule(path), "no error") << path;
}

TEST(EntryPathTest, LengthAndDepthLimits) {
  std::string deep = "a";
  // 64 components in all, the deepest path allowed. One more is refused with the same message as
  // an overlong path, although it has only 129 bytes.
  for (int i = 0; i < 63; ++i) deep += "/a";
  EXPECT_EQ(path_rule(deep), "no error");
  EXPECT_EQ(path_rule(deep + "/a"), "경로가 너무 깁니다.");
  EXPECT_EQ(path_rule(std::string(1025, 'x')), "경로가 너무 깁니다.");
  // Multi-byte characters count by bytes: 342 three-byte characters are 1026 bytes.
  std::string korean;
  for (int i = 0; i < 342; ++i) korean += "가";
  EXPECT_EQ(path_rule(korean), "경로가 너무 깁니다.");
  // 1023 bytes are 341 whole characters. Cutting at 1022 leaves two of the last character's three
  // bytes, so that path fails as text and not for its length.
  EXPECT_EQ(path_rule(korean.substr(0, 1023)), "no error");
  // A cut character is no text.
  EXPECT_EQ(path_rule(korean.substr(0, 1022)), "사용할 수 없는 파일 이름입니다. " + korean.substr(0, 1022));
}

TEST(EntryPathTest, RefusesEveryEscapeNamingTheComponent) {
  struct Case {
    std::string path;
    // The part the message must name. Only "/" separates components, so a path with backslashes is
    // named whole, while a leading, doubled or trailing "/" gives an empty component.
    std::string component;
  };
  // One literal is split, "a\x01" "b", because a hex escape takes in every hex digit that follows
  // and would swallow the "b".
  const Case cases[] = {
      // Leaving the folder or naming it from the root.
      {"..", ".."}, {"../x", ".."}, {"a/../../b", ".."}, {"a/./b", "."}, {".", "."},
      {"/etc/passwd", ""}, {"a//b", ""}, {"a/", ""}, {"", ""},
      {"C:/Windows", "C:"}, {"C:\\Windows\\x", "C:\\Windows\\x"}, {"c:", "c:"},
      {"\\\\server\\share", "\\\\server\\share"}, {"a\\..\\b", "a\\..\\b"},
      // Alternate data streams.
      {"a:b", "a:b"}, {"dir/a.txt::$DATA", "a.txt::$DATA"},
      // Devices, with extensions, letter cases and blanks.
      {"con", "con"}, {"CON .txt", "CON .txt"}, {"nul.txt", "nul.txt"}, {"Com1.tar.gz", "Com1.tar.gz"},
      {"aux .log", "aux .log"}, {"PRN", "PRN"}, {"COM0", "COM0"}, {"lpt9.x", "lpt9.x"},
      {"LPT¹.txt", "LPT¹.txt"}, {"com²", "com²"}, {"Lpt³", "Lpt³"}, {"CONIN$.log", "CONIN$.log"},
      {"conout$", "conout$"}, {"nul\u3000.txt", "nul\u3000.txt"}, {"aux\t", "aux\t"},
      {"docs/con/x.txt", "con"},
      // What Windows drops or cannot hold.
      {"report.txt ", "report.txt "}, {"notes.", "notes."}, {"a/b. /c", "b. "}, {"dots...", "dots..."},
      {"a\x01" "b", "a\x01" "b"}, {"tab\there", "tab\there"}, {"del\x7f", "del\x7f"}, {"c1\u0085", "c1\u0085"},
      {"c1\u009f", "c1\u009f"}, {"a*b", "a*b"}, {"a?b", "a?b"}, {"a<b", "a<b"}, {"a>b", "a>b"}, {"a|b", "a|b"},
      {"a\"b", "a\"b"},
      // The receiver's own partial files.
      {"file.qbm-0123.PART", "file.qbm-0123.PART"}, {"x.QBM-.part", "x.QBM-.part"},
      // Bytes that are no text.
      {"bad\xff", "bad\xff"}, {"ok/\xc0\xaf", "\xc0\xaf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_rule(c.path), "사용할 수 없는 파일 이름입니다. " + c.component) << c.path;
  }
}

TEST(EntryPathTest, TheFirstBadComponentIsNamed) {
  // The position decides and not the kind of fault: a device name and a colon are each reported
  // when they come first.
  EXPECT_EQ(path_rule("ok/nul/a:b"), "사용할 수 없는 파일 이름입니다. nul");
  EXPECT_EQ(path_rule("a:b/nul"), "사용할 수 없는 파일 이름입니다. a:b");
}

// ---- full upper-casing ----

TEST(UpperCaseTest, MapsToFullUpperCase) {
  struct Case {
    std::string text;
    std::string upper;
  };
  // One character may become several ("ß" gives "SS", "ﬃ" gives "FFI"), so the result can be
  // longer than the input. Text without letter case comes back unchanged.
  const Case cases[] = {
      {"straße.txt", "STRASSE.TXT"},
      {"ﬃ", "FFI"},
      {"ΐ", "\u0399\u0308\u0301"},
      {"ŉ", "\u02BCN"},
      {"ǆ ǅ", "Ǆ Ǆ"},
      {"i", "I"},  // no language rule: never the dotted capital
      {"ﬅ", "ST"},
      {"ᾳ", "\u0391\u0399"},
      {"사진 😀 123", "사진 😀 123"},
      {"ǰ", "J\u030C"},
      {"𐐨", "𐐀"},  // beyond the basic plane
  };
  for (const Case& c : cases) EXPECT_EQ(to_upper_case_full(c.text), c.upper) << c.text;
}

// ---- the whole manifest ----

std::string manifest_rule(const BatchManifest& entries) {
  return message_of([&] { validate_batch_manifest(entries); });
}

// The default size of 1 is for cases where the size plays no part. A folder must have size 0: the
// table further down has one with size 1 refused.
Entry file(std::string path, std::uint64_t size = 1) { return {std::move(path), size, false}; }
Entry folder(std::string path) { return {std::move(path), 0, true}; }

TEST(BatchManifestTest, EntryCountLimits) {
  EXPECT_EQ(manifest_rule({}), "묶음 항목 수를 확인하세요 (최대 4096개).");
  BatchManifest entries;
  for (int i = 0; i < 4096; ++i) entries.push_back(file("f" + std::to_string(i)));
  EXPECT_EQ(manifest_rule(entries), "no error");
  // The 4097th entry also has a forbidden name, but the count message is expected: the number of
  // entries is checked before any path is.
  entries.push_back(file("bad:name"));
  EXPECT_EQ(manifest_rule(entries), "묶음 항목 수를 확인하세요 (최대 4096개).");
}

TEST(BatchManifestTest, PathBytesLimitIsInclusive) {
  BatchManifest entries;
  for (int i = 0; i < 1024; ++i) {
    const std::string name = "d" + std::to_string(i) + "/";
    // Pads each path to exactly 1024 bytes, so 1024 of them add up to 1048576 bytes, the full
    // limit. The numbered folder keeps the paths distinct, or the duplicate rule would refuse them
    // first.
    entries.push_back(file(name + std::string(1024 - name.size(), 'x')));
  }
  EXPECT_EQ(manifest_rule(entries), "no error");
  // The running total is checked before the path itself.
  entries.push_back(file(".."));
  EXPECT_EQ(manifest_rule(entries), "파일 목록이 너무 큽니다.");
}

TEST(BatchManifestTest, EntryRulesInOrder) {
  struct Case {
    BatchManifest entries;
    std::string expected;
  };
  // 268435456 bytes are exactly 256 MiB and pass. A duplicate is reported with the later entry's
  // own spelling, whereas a file that is also used as a folder is reported with the deeper path in
  // upper case, whichever of the two comes first. A listed folder may hold files; only a file in
  // that place conflicts.
  const Case cases[] = {
      {{file("big", 268435456)}, "no error"},
      {{file("big", 268435457)}, "파일당 최대 256 MiB입니다. big"},
      {{{"d", 1, true}}, "파일당 최대 256 MiB입니다. d"},
      {{folder("d")}, "no error"},
      {{file("ok"), file("a/../b")}, "사용할 수 없는 파일 이름입니다. .."},
      // A bad path is reported before its size.
      {{file("a:b", 268435457)}, "사용할 수 없는 파일 이름입니다. a:b"},
      {{file("A.txt"), file("a.TXT")}, "중복된 저장 경로입니다. a.TXT"},
      {{file("straße.txt"), file("STRASSE.txt")}, "중복된 저장 경로입니다. STRASSE.txt"},
      {{file("ﬁle"), file("FILE")}, "중복된 저장 경로입니다. FILE"},
      {{file("ΐ"), file("\u0399\u0308\u0301")}, "중복된 저장 경로입니다. \u0399\u0308\u0301"},
      {{folder("x"), file("X")}, "중복된 저장 경로입니다. X"},
      {{file("Docs"), file("docs/x.txt")}, "파일과 폴더의 이름이 겹칩니다. DOCS/X.TXT"},
      {{file("docs/x.txt"), file("Docs")}, "파일과 폴더의 이름이 겹칩니다. DOCS/X.TXT"},
      {{file("a/b"), file("A/B/c/d")}, "파일과 폴더의 이름이 겹칩니다. A/B/C/D"},
      {{folder("Docs"), file("Docs/x.txt")}, "no error"},
      {{file("Docs.txt"), file("Docs/x.txt")}, "no error"},
      {{file("사진/a.jpg"), file("사진/b.jpg"), folder("빈 폴더")}, "no error"},
  };
  for (const Case& c : cases) EXPECT_EQ(manifest_rule(c.entries), c.expected) << c.entries.back().path;
}

// ---- display lines, file names ----

TEST(BatchManifestTest, DisplayLines) {
  EXPECT_EQ(format_batch_entries({file("사진/a.jpg", 1234), folder("빈 폴더"), file("z", 0)}),
            (std::vector<std::string>{"사진/a.jpg   (1234바이트)", "빈 폴더/   [빈 폴더]", "z   (0바이트)"}));
}

TEST(FileNameTest, RefusesWhatWindowsNamesCannotHold) {
  // This rule is looser than the one for entry paths: an empty name, "nul" and a trailing dot pass
  // here, though validate_entry_path refuses them.
  for (const std::string name : {"", "report.pdf", "사진 😀.jpg", "a..b", "nul", "trailing."}) {
    EXPECT_TRUE(is_valid_file_name(name)) << name;
  }
  for (const std::string name : {"a/b", "a\\b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\x1f",
                                 "a\x7f", "a\u0080", "a\u009f", "bad\xff"}) {
    EXPECT_FALSE(is_valid_file_name(name)) << name;
  }
}

// ---- the walk on the sender ----

struct Walk {
  std::vector<BatchItem> items;
  // Runs on across all picks, as the limit applies to the batch and not to one pick.
  std::uint64_t path_bytes = 0;
  std::string error = "no error";
};

Walk walk_picks(const std::vector<fs::path>& picks) {
  Walk walk;
  walk.error = message_of([&] {
    // The first pick that fails ends the loop. Items collected up to then stay in the result and
    // are sorted like those of a complete walk.
    for (const fs::path& pick : picks) walk_batch_folder(pick, path_to_utf8(pick.filename()), walk.items, walk.path_bytes);
  });
  sort_batch_items(walk.items);
  return walk;
}

TEST(BatchWalkTest, RecordsFilesAndOnlyEmptyFolders) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "Photos");
  // An empty folder has to be listed to exist on the other side. Once it holds a file it is
  // implied by that file's path and is no longer listed.
  EXPECT_EQ(batch_manifest_of(walk_picks({tmp.path() / "Photos"}).items), (BatchManifest{folder("Photos")}));
  write_file(tmp.path() / "Photos" / "a.txt", "abc");
  EXPECT_EQ(batch_manifest_of(walk_picks({tmp.path() / "Photos"}).items), (BatchManifest{file("Photos/a.txt", 3)}));
}

TEST(BatchWalkTest, ATreeBecomesASortedManifest) {
  TempDir tmp;
  const fs::path root = tmp.path() / utf8("여행");
  fs::create_directories(root / utf8("2024 😀/빈 폴더"));
  write_file(root / utf8("2024 😀/사진.jpg"), "12345");
  // "a", "a.d/z" and "a0" show that whole paths are sorted by bytes: "." (0x2E) comes before "0"
  // (0x30), so the contents of "a.d" land between the two files.
  write_file(root / "a0", "");
  write_file(root / "a", "x");
  fs::create_directories(root / "a.d");
  write_file(root / "a.d" / "z", "zz");
  write_file(tmp.path() / "b", "bb");
  const Walk walk = walk_picks({tmp.path() / "b", root});
  EXPECT_EQ(walk.error, "no error");
  const BatchManifest expected = {file("b", 2),           file("여행/2024 😀/빈 폴더", 0), file("여행/2024 😀/사진.jpg", 5),
                                  file("여행/a", 1),      file("여행/a.d/z", 2),           file("여행/a0", 0)};
  BatchManifest got = batch_manifest_of(walk.items);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got[1].directory);
  // The expected list was built with file() throughout, so the one folder's flag is checked by
  // itself and then cleared for the comparison.
  got[1].directory = false;
  EXPECT_EQ(got, expected);
  std::uint64_t bytes = 0;
  // Only listed entries count towards the total; folders that are merely implied, such as the root
  // of the tree, add nothing of their own.
  for (const Entry& entry : expected) bytes += entry.path.size();
  EXPECT_EQ(walk.path_bytes, bytes);
  EXPECT_EQ(manifest_rule(batch_manifest_of(walk.items)), "no error");
  for (const BatchItem& item : walk.items) EXPECT_TRUE(fs::exists(item.source)) << item.path;
}

TEST(BatchWalkTest, LinksAnywhereFailTheWalk) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "tree" / "sub");
  write_file(tmp.path() / "outside", "secret");
  fs::create_symlink(tmp.path() / "outside", tmp.path() / "tree" / "sub" / "link");
  EXPECT_EQ(walk_picks({tmp.path() / "tree"}).error, "연결된 파일이나 폴더는 묶음에 포함할 수 없습니다. tree/sub/link");
  // This link leads to a tree that contains a link itself. The message names "picked", so the walk
  // stops at the link instead of entering it.
  fs::create_directory_symlink(tmp.path() / "tree", tmp.path() / "picked");
  EXPECT_EQ(walk_picks({tmp.path() / "picked"}).error, "연결된 파일이나 폴더는 묶음에 포함할 수 없습니다. picked");
}

TEST(BatchWalkTest, NamesAndSizesThatCannotTravel) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "t");
  // The test's file system allows a colon in a name, so the walk has to apply the path rules
  // itself.
  write_file(tmp.path() / "t" / "a:b", "");
  EXPECT_EQ(walk_picks({tmp.path() / "t"}).error, "사용할 수 없는 파일 이름입니다. a:b");
  fs::remove(tmp.path() / "t" / "a:b");
  // This name is not valid UTF-8 and cannot be turned into text, which is why the message does not
  // name the file.
  write_file(tmp.path() / "t" / "bad\xff", "");
  EXPECT_EQ(walk_picks({tmp.path() / "t"}).error, "파일 이름을 읽을 수 없습니다.");
  fs::remove(tmp.path() / "t" / "bad\xff");

  // Sparse files: the size is what counts.
  fs::resize_file((write_file(tmp.path() / "t" / "max.bin", ""), tmp.path() / "t" / "max.bin"), 268435456);
  EXPECT_EQ(walk_picks({tmp.path() / "t"}).error, "no error");
  // One byte above the limit, which is itself allowed.
  fs::resize_file(tmp.path() / "t" / "max.bin", 268435457);
  EXPECT_EQ(walk_picks({tmp.path() / "t"}).error, "일반 파일만 보낼 수 있으며 파일당 최대 256 MiB입니다. t/max.bin");

  const std::string missing = walk_picks({tmp.path() / "gone"}).error;
  EXPECT_EQ(missing, "gone 정보를 읽을 수 없습니다.");
  try {
    std::vector<BatchItem> items;
    std::uint64_t bytes = 0;
    // Walks the missing path once more, now to look at the error object, because walk_picks keeps
    // only its message.
    walk_batch_folder(tmp.path() / "gone", "gone", items, bytes);
  } catch (const Error& e) {
    EXPECT_EQ(e.causes().size(), 1u);  // the system's reason goes along
  }
}

TEST(BatchWalkTest, ItemAndPathByteLimits) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "many");
  for (int i = 0; i < 4096; ++i) write_file(tmp.path() / "many" / std::to_string(i), "");
  EXPECT_EQ(walk_picks({tmp.path() / "many"}).items.size(), 4096u);
  write_file(tmp.path() / "one", "");
  // The first pick fills the list to its 4096 items, so the single file of the second is one too
  // many: the limit holds for all picks together.
  EXPECT_EQ(walk_picks({tmp.path() / "many", tmp.path() / "one"}).error, "묶음이 너무 큽니다. 나누어 보내세요.");

  // The running total spans all picks and is inclusive.
  std::vector<BatchItem> items;
  // "one" has three bytes, so the first walk lands exactly on the limit and passes. The same walk
  // again goes over it, with the item count still far from its own limit.
  std::uint64_t bytes = kMaxBatchPathBytes - 3;
  walk_batch_folder(tmp.path() / "one", "one", items, bytes);
  EXPECT_EQ(bytes, kMaxBatchPathBytes);
  EXPECT_EQ(message_of([&] { walk_batch_folder(tmp.path() / "one", "one", items, bytes); }),
            "묶음이 너무 큽니다. 나누어 보내세요.");
}

}  // namespace
}  // namespace qb::files::test
