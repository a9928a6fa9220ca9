/*
 * Cuts entry lists into the JSON text of batch-list pages and reads such text back. Most cases
 * make a list with numbered() or path_of(), encode it, then look at the page twice: as plain JSON,
 * which pins the wire form, and through decode_batch_page, which pins the round trip. The reading
 * cases start from handwritten text instead, because the encoder would not produce those shapes.
 * Writing and reading are strict about items, while "start" and "last" are read leniently and left
 * for the caller to judge.
 */
#include "files/batch_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace qb::files {
namespace {

// Path and size both carry the index, so an entry that is lost, repeated or moved shows up as a
// mismatch in either field.
std::vector<Entry> numbered(std::size_t n) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < n; ++i) entries.push_back(Entry{"f" + std::to_string(i), i, false});
  return entries;
}

// A path of exactly `bytes` bytes made of one repeated UTF-8 sequence (Hangul: 3 bytes, emoji: 4).
std::string path_of(std::string_view piece, std::size_t bytes) {
  std::string out;
  // The extra byte in the bound keeps room for at least one filler 'x' at the end. The filler is
  // one byte wide, so the exact length is reached without cutting a UTF-8 sequence.
  while (out.size() + piece.size() + 1 <= bytes) {
    out += piece;
    // Breaks the path into segments roughly every 97 bytes. With a 12-byte piece the size first
    // passes the test at 108, as 108 % 97 is 11. The bound leaves a piece's worth of bytes after
    // the slash, so the path cannot end in one.
    if (out.size() + 1 + piece.size() <= bytes && out.size() % 97 < piece.size()) out += '/';
  }
  while (out.size() < bytes) out += 'x';
  return out;
}

TEST(BatchPagesTest, CutsIntoPagesOfSixWithStartAndLast) {
  struct Case {
    std::size_t entries;
    std::size_t pages;
  };
  // Page counts are the entry counts divided by six, rounded up: 4096 entries fill 682 pages and
  // leave 4 entries for page 683.
  for (const Case c : {Case{1, 1}, Case{6, 1}, Case{7, 2}, Case{12, 2}, Case{13, 3}, Case{4096, 683}}) {
    SCOPED_TRACE(c.entries);
    const auto entries = numbered(c.entries);
    const auto pages = encode_batch_pages("0123456789abcdef0123456789abcdef", entries, std::nullopt);
    ASSERT_EQ(pages.size(), c.pages);
    // Runs on across the pages, so the comparison covers the order over page borders and the final
    // check proves that nothing was dropped.
    std::size_t seen = 0;
    for (std::size_t k = 0; k < pages.size(); ++k) {
      const auto message = nlohmann::json::parse(pages[k]);
      EXPECT_EQ(message["type"], "batch-list");
      EXPECT_EQ(message["id"], "0123456789abcdef0123456789abcdef");
      EXPECT_EQ(message["start"], 6 * k);
      EXPECT_EQ(message["last"], k + 1 == pages.size());
      EXPECT_FALSE(message.contains("clipboard"));
      const BatchPage page = decode_batch_page(pages[k]);
      EXPECT_EQ(page.start, 6 * k);
      EXPECT_EQ(page.last, k + 1 == pages.size());
      ASSERT_LE(page.items.size(), kBatchPageEntries);
      for (const Entry& e : page.items) {
        EXPECT_EQ(e.path, entries[seen].path);
        EXPECT_EQ(e.size, entries[seen].size);
        ++seen;
      }
    }
    EXPECT_EQ(seen, c.entries);
  }
}

TEST(BatchPagesTest, SevenEntriesAreTwoExactPages) {
  const auto pages = encode_batch_pages("ab", numbered(7), std::nullopt);
  ASSERT_EQ(pages.size(), 2u);
  // Compared as raw text because the key order is part of the wire form. A plain nlohmann::json
  // object sorts its keys and would put "id" before "type".
  EXPECT_EQ(pages[1], R"({"type":"batch-list","id":"ab","start":6,"items":[{"path":"f6","size":6,"directory":false}],"last":true})");
}

// std::nullopt leaves the key out, while a JSON null writes it, so the encoder has to test for
// presence and not for null.
TEST(BatchPagesTest, ClipboardValueOnTheFirstPageOnly) {
  const nlohmann::json clip = {{"paste", "p1"}, {"frame", 3}};
  const auto pages = encode_batch_pages("ab", numbered(13), clip);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(pages[0])["clipboard"], clip);
  EXPECT_FALSE(nlohmann::json::parse(pages[1]).contains("clipboard"));
  EXPECT_FALSE(nlohmann::json::parse(pages[2]).contains("clipboard"));
  // A null clipboard value is a value too.
  EXPECT_TRUE(nlohmann::json::parse(encode_batch_pages("ab", numbered(1), nlohmann::json())[0]).contains("clipboard"));
}

// Six paths of the longest allowed length, in the widest UTF-8 there is, stay one text message:
// only a writer that keeps non-ASCII as raw UTF-8 gets them under 16 KiB (as \u escapes Hangul
// takes twice its bytes and an emoji three times).
TEST(BatchPagesTest, SixLongestKoreanAndEmojiPathsStayUnderTheMessageLimit) {
  for (const std::string_view piece : {std::string_view("가나다라"), std::string_view("😀🎉"), std::string_view("폴더😀")}) {
    std::vector<Entry> entries;
    // 268435456 is 256 MiB, the largest size a manifest may hold, so the number takes its full
    // width too. The six equal paths are fine here, since encoding does not look for duplicates.
    for (int i = 0; i < 6; ++i) entries.push_back(Entry{path_of(piece, 1024), 268435456, false});
    for (const Entry& e : entries) ASSERT_EQ(e.path.size(), 1024u);
    const auto pages = encode_batch_pages(std::string(32, 'f'), entries, std::nullopt);
    ASSERT_EQ(pages.size(), 1u);
    // Raw paths take 6 * 1024 = 6144 bytes. Escaped emoji would take about three times that, some
    // 18000 bytes, and break the limit.
    EXPECT_LT(pages[0].size(), 16384u);
    EXPECT_EQ(pages[0].find("\\u"), std::string::npos);
    EXPECT_NE(pages[0].find(std::string(piece)), std::string::npos);
    EXPECT_EQ(decode_batch_page(pages[0]).items[0].path, entries[0].path);
  }
}

// Keeping UTF-8 raw must not switch off the escapes JSON itself demands: quote, backslash and
// bytes below 0x20.
TEST(BatchPagesTest, ControlCharactersInPathsAreStillEscaped) {
  const auto pages = encode_batch_pages("ab", std::vector<Entry>{{"a\"b\\c\x01", 0, false}}, std::nullopt);
  EXPECT_NE(pages[0].find(R"("a\"b\\c\u0001")"), std::string::npos);
  EXPECT_EQ(decode_batch_page(pages[0]).items[0].path, "a\"b\\c\x01");
}

// A "start" that is not a non-negative integer reads as absent, and "last" holds just for a
// literal true. Neither throws; the receiver refuses a page without a start later.
TEST(BatchPagesTest, StartAndLastAreReadLeniently) {
  struct Case {
    std::string rest;
    std::optional<std::uint64_t> start;
    bool last;
  };
  const Case cases[] = {
      {R"("start":0,"last":true)", 0, true},
      {R"("start":4090,"last":false)", 4090, false},
      {R"("start":-1,"last":"true")", std::nullopt, false},
      {R"("start":1.5,"last":1)", std::nullopt, false},
      {R"("start":"6","last":null)", std::nullopt, false},
      {R"("type":"batch-list")", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    const BatchPage page =
        decode_batch_page(R"({"items":[{"path":"a","size":1,"directory":false}],)" + c.rest + "}");
    EXPECT_EQ(page.start, c.start);
    EXPECT_EQ(page.last, c.last);
  }
}

// Every way a page's items can be malformed, with the reader's exact text.
TEST(BatchPagesTest, MalformedItemsAreRefusedWithTheReadersText) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The columns tell where reading stopped. A missing field is reported at the closing brace of
  // its object, a duplicate right after the second key (column 28 for "path"), and a wrong scalar
  // at its end.
  const Case cases[] = {
      {R"({"start":0})", "missing field `items` at line 1 column 11"},
      {R"({"items":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"items":[{"size":1,"directory":false}]})", "missing field `path` at line 1 column 38"},
      {R"({"items":[{"path":"a","directory":false}]})", "missing field `size` at line 1 column 40"},
      {R"({"items":[{"path":"a","size":1}]})", "missing field `directory` at line 1 column 31"},
      {R"({"items":[{"path":"a","path":"b","size":1,"directory":false}]})", "duplicate field `path` at line 1 column 28"},
      {R"({"items":[{"path":1,"size":1,"directory":false}]})", "invalid type: integer `1`, expected a string at line 1 column 19"},
      {R"({"items":[{"path":"a","size":-1,"directory":false}]})", "invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {R"({"items":[{"path":"a","size":1.5,"directory":false}]})", "invalid type: floating point `1.5`, expected u64 at line 1 column 32"},
      {R"({"items":[{"path":"a","size":"1","directory":false}]})", "invalid type: string \"1\", expected u64 at line 1 column 32"},
      {R"({"items":[{"path":"a","size":1,"directory":"no"}]})", "invalid type: string \"no\", expected a boolean at line 1 column 47"},
      {R"({"items":[null]})", "invalid type: null, expected struct Entry at line 1 column 14"},
      {R"({"items":[],"items":[]})", "duplicate field `items` at line 1 column 19"},
      {R"({"items":[{"path":"a","size":1,"directory":false}])", "EOF while parsing an object at line 1 column 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      decode_batch_page(c.text);
      // Without this, a malformed text that decodes would pass the case silently.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

// The unknown keys stand before and after the known ones, and one holds nested values, so skipping
// must consume a whole value to find the next key.
TEST(BatchPagesTest, UnknownKeysOfEntriesAreSkipped) {
  const BatchPage page = decode_batch_page(
      R"({"items":[{"hash":"x","path":"a/b","size":7,"directory":false,"extra":[1,{"k":2}]}],"start":0,"last":true})");
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].path, "a/b");
  EXPECT_EQ(page.items[0].size, 7u);
}

TEST(BatchPagesTest, BatchIdIsThirtyTwoLowerCaseHexDigits) {
  const std::string a = new_batch_id();
  const std::string b = new_batch_id();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qb::files
