// The text clipboard sync: chunk messages and their reassembly, the clipboard memory the host
// reads, and the sequence number that keeps either side from sending back what it wrote.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/runtime.h"
#include "clipboard/text_clipboard.h"
#include "text_clipboard_fake.h"

namespace qb::clipboard {
namespace {

using namespace std::string_literals;
using nlohmann::json;
using testing::FakeClipboard;

// A text of `bytes` UTF-8 bytes made of Hangul syllables (3 bytes each), so that chunk edges
// fall inside characters, padded with ASCII.
std::string korean_text(std::size_t bytes) {
  // The result has exactly `bytes` bytes: 5999 gives 1999 syllables (5997 bytes) and two 'a', 6000
  // gives 2000 syllables and no padding, and 0 gives an empty text.
  std::string text;
  while (text.size() + 3 <= bytes) text += "한";
  text.append(bytes - text.size(), 'a');
  return text;
}

// Runs the chunks through the reassembly in order and returns the joined text. EXPECT does not
// stop the run, so when no text comes out the failure is recorded here and the caller gets an
// empty string to compare.
std::string feed(ClipboardTextSync& sync, const std::vector<std::string>& chunks) {
  std::optional<std::string> text;
  for (const std::string& chunk : chunks) {
    // Looks at the result of the chunk before this one, so a text after the last chunk passes and
    // a text after any earlier one is reported.
    EXPECT_FALSE(text) << "a text came out before the last chunk";
    text = take_text_chunk(sync, json::parse(chunk));
  }
  EXPECT_TRUE(text);
  return text.value_or("");
}

TEST(TextClipboardChunks, CountsFlagsAndSizesAndJoinAgain) {
  struct Case {
    std::size_t bytes;
    std::size_t chunks;
    std::size_t last_chunk_bytes;
  };
  // The sizes sit on both sides of each 6000-byte edge: 12001 bytes are 6000 + 6000 + 1, so three
  // chunks with one byte in the last. At the limit, 174 full chunks carry 1044000 bytes and the
  // 175th carries the remaining 4576.
  const Case cases[] = {
      {0, 1, 0}, {1, 1, 1}, {5999, 1, 5999}, {6000, 1, 6000}, {6001, 2, 1}, {12000, 2, 6000}, {12001, 3, 1},
      {kMaxTextBytes, 175, kMaxTextBytes - 174 * 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string text = korean_text(c.bytes);
    const auto chunks = text_clipboard_chunks(text, 7);
    // Stops the test on a wrong count, because the sizes expected below depend on which chunk is
    // the last.
    ASSERT_EQ(chunks.size(), c.chunks);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const json m = json::parse(chunks[i]);
      EXPECT_EQ(m["type"], "clipboard");
      EXPECT_EQ(m["epoch"], 7);
      EXPECT_EQ(m["start"], i == 0);
      EXPECT_EQ(m["end"], i + 1 == chunks.size());
      const std::size_t expected = i + 1 == chunks.size() ? c.last_chunk_bytes : kChunkBytes;
      // Each byte travels as two hex digits, so a full chunk has 12000 digits of data. That leaves
      // 4384 characters below the limit checked next for the other JSON members.
      EXPECT_EQ(m["data"].get<std::string>().size(), 2 * expected);
      // Every chunk fits the control channel's message limit.
      EXPECT_LE(chunks[i].size(), 16384u);
    }
    ClipboardTextSync sync;
    EXPECT_EQ(feed(sync, chunks), text);
    EXPECT_FALSE(sync.incoming);
  }
}

TEST(TextClipboardChunks, WireFormIsSortedCompactLowerCaseHex) {
  // Compares the serialized string itself, not the parsed JSON, so a change of key order, spacing
  // or digit case fails here. The text is one three-byte syllable and 'Z', four bytes and
  // therefore eight digits.
  EXPECT_EQ(text_clipboard_chunks("\xea\xb0\x80Z", 3).front(),
            R"({"data":"eab0805a","end":true,"epoch":3,"start":true,"type":"clipboard"})");
  // An empty text still needs one chunk, which is start and end at once; with no chunk the
  // receiver would never learn that the text is empty.
  EXPECT_EQ(text_clipboard_chunks("", 0).front(), R"({"data":"","end":true,"epoch":0,"start":true,"type":"clipboard"})");
}

TEST(TextClipboardReassembly, DropsWhatDoesNotFormAText) {
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    std::optional<std::string> text;  // what the last message yields
    bool incoming_after;
  };
  // The members common to the messages, without braces; each case adds the braces and the members
  // it is about.
  const std::string s = R"("type":"clipboard","epoch":1)";
  // An empty optional means that no text came out, which differs from the empty text in the last
  // case. In the new-start case the bytes 41 42 are dropped and only 43 remains, giving "C" and
  // not "ABC".
  const Case cases[] = {
      {"a chunk without start is ignored", {"{" + s + R"(,"data":"41","end":true})"}, std::nullopt, false},
      {"start true as text is no start", {"{" + s + R"(,"start":"true","data":"41","end":true})"}, std::nullopt, false},
      {"a new start discards the half-received text",
       {"{" + s + R"(,"start":true,"data":"4142"})", "{" + s + R"(,"start":true,"data":"43","end":true})"},
       "C",
       false},
      {"upper-case digits are read", {"{" + s + R"(,"start":true,"data":"EAB080","end":true})"}, "\xea\xb0\x80", false},
      {"an odd number of digits discards", {"{" + s + R"(,"start":true,"data":"414"})"}, std::nullopt, false},
      {"a non-hex digit discards", {"{" + s + R"(,"start":true,"data":"4g"})"}, std::nullopt, false},
      {"missing data discards", {"{" + s + R"(,"start":true})"}, std::nullopt, false},
      {"data that is no text discards", {"{" + s + R"(,"start":true,"data":41})"}, std::nullopt, false},
      {"after a discard the next chunk is no start",
       {"{" + s + R"(,"start":true,"data":"zz"})", "{" + s + R"(,"data":"41","end":true})"},
       std::nullopt,
       false},
      {"a middle chunk keeps the text open",
       {"{" + s + R"(,"start":true,"data":"41"})", "{" + s + R"(,"data":"42"})"},
       std::nullopt,
       true},
      {"an empty text", {"{" + s + R"(,"start":true,"data":"","end":true})"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardTextSync sync;
    sync.applied = true;
    std::optional<std::string> text;
    // Each message overwrites the result, so only what the last one yields is compared.
    for (const std::string& m : c.messages) text = take_text_chunk(sync, json::parse(m));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(sync.incoming.has_value(), c.incoming_after);
  }
}

TEST(TextClipboardReassembly, OneMebibyteAppliesAndOneByteMoreIsDropped) {
  ClipboardTextSync sync;
  const std::string limit = korean_text(kMaxTextBytes);
  EXPECT_EQ(feed(sync, text_clipboard_chunks(limit, 1)), limit);

  // The sender's chunks of a longer text: the chunk that passes the limit drops the text.
  const auto over = text_clipboard_chunks(limit + "x", 1);
  std::optional<std::string> text;
  for (const std::string& chunk : over) text = take_text_chunk(sync, json::parse(chunk));
  EXPECT_FALSE(text);
  EXPECT_FALSE(sync.incoming);
}

TEST(TextClipboardReassembly, RefusesBytesThatAreNoText) {
  struct Case {
    const char* data;
    const char* error;
  };
  // The byte ff occurs nowhere in UTF-8, and ea b0 is a three-byte character without its third
  // byte. 41 00 42 is valid UTF-8 but has a zero inside, where a zero-terminated clipboard text
  // would end, so it gets a different error.
  const Case cases[] = {
      {"ff41", "클립보드 텍스트가 UTF-8이 아닙니다."},
      {"eab0", "클립보드 텍스트가 UTF-8이 아닙니다."},
      {"410042", "클립보드 텍스트 오류"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ClipboardTextSync sync;
    const json m{{"type", "clipboard"}, {"epoch", 1}, {"start", true}, {"end", true}, {"data", c.data}};
    try {
      take_text_chunk(sync, m);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error);
    }
    // The half-built text has to be gone after an error too, or a later chunk without start could
    // be appended to it.
    EXPECT_FALSE(sync.incoming);
  }
}

TEST(TextClipboardMemory, ReadsUnitsBeforeTheFirstZeroWithinTheLimits) {
  struct Case {
    const char* name;
    std::u16string units;
    std::size_t size;  // bytes the clipboard reports, 0 for the units' own size
    std::optional<std::string> text;
  };
  // Fills the limit exactly, so the zero unit added in its case already takes the memory past it.
  const std::u16string big(kMaxClipboardBytes / 2, u'a');
  // The s suffix keeps the zeros inside the literals: u"ab\0cd\0"s has six units, where a plain
  // pointer would end at the second. A lone surrogate has no UTF-8 form and yields nothing, while
  // a proper pair becomes one four-byte character.
  const Case cases[] = {
      {"text and its zero", u"가나\0"s, 0, "가나"},
      {"the text ends at the first zero", u"ab\0cd\0"s, 0, "ab"},
      {"no zero unit", u"abc"s, 0, std::nullopt},
      {"under one unit", u"\0"s, 1, std::nullopt},
      {"only the zero unit", u"\0"s, 0, ""},
      {"an unpaired surrogate", u"a\xd800\0"s, 0, std::nullopt},
      {"a pair is one character", u"\xd83d\xde00\0"s, 0, "\xf0\x9f\x98\x80"},
      {"memory over the limit", big + u"\0"s, kMaxClipboardBytes + 4, std::nullopt},
      {"1 MiB of UTF-8", std::u16string(kMaxTextBytes, u'a') + u"\0"s, 0, std::string(kMaxTextBytes, 'a')},
      {"one byte more", std::u16string(kMaxTextBytes + 1, u'a') + u"\0"s, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string memory = c.units;
    const std::size_t size = c.size == 0 ? memory.size() * 2 : c.size;
    // Makes the buffer at least as long as the reported size, rounding an odd size up to a whole
    // unit. The filler is 'x' because a zero would add a terminator that the case does not have.
    memory.resize((size + 1) / 2, u'x');
    EXPECT_EQ(text_from_clipboard_memory(memory.data(), size), c.text);
  }
}

// What the host or operator sends: the chunks recorded, or a failure after `fail_after` sends.
struct Wire {
  std::vector<std::string> sent;
  // How many chunks go through before the failure; without a value no send fails.
  std::optional<std::size_t> fail_after;
  // The returned function keeps a pointer to this Wire, which has to outlive it. The check comes
  // before the push, so a chunk that fails is not recorded.
  ChunkSender sender() {
    return [this](std::string chunk) -> Task<> {
      if (fail_after && sent.size() == *fail_after) throw Error("채널이 닫혔습니다.");
      sent.push_back(std::move(chunk));
      co_return;
    };
  }
};

// The sync under test between a fake clipboard and a recorded wire. The functions in `system`
// point into `clipboard`, so `clipboard` is declared first and destroyed after it.
struct Sync : ::testing::Test {
  FakeClipboard clipboard;
  SystemClipboard system = clipboard.system();
  ClipboardTextSync sync;
  Wire wire;
  Runtime runtime{1};

  // A send; the error text, empty on success.
  std::string send(bool force = false) {
    std::string failure;
    // The coroutine gets what it needs as parameters, which are copied into its frame; captures
    // would stay in the lambda object and tie the coroutine to its lifetime.
    runtime.block_on([](Sync* t, bool force, std::string* failure) -> Task<> {
      try {
        co_await send_text_clipboard(t->system, nullptr, 4, t->sync, t->wire.sender(), force);
      } catch (const Error& e) {
        *failure = e.message();
      }
    }(this, force, &failure));
    return failure;
  }
  // Joins the recorded chunks with a reader of its own, leaving `sync` untouched, and empties the
  // record, so each call returns only what was sent since the last one.
  std::vector<std::string> texts_sent() {
    std::vector<std::string> texts;
    ClipboardTextSync reader;
    std::optional<std::string> text;
    for (const std::string& chunk : std::exchange(wire.sent, {})) {
      if ((text = take_text_chunk(reader, json::parse(chunk)))) texts.push_back(*text);
    }
    return texts;
  }
  // Takes the path of a text from the other side, chunk by chunk; the chunk that completes it
  // writes to the clipboard, and an error from that write reaches the caller.
  void receive(const std::string& text) {
    for (const std::string& chunk : text_clipboard_chunks(text, 4)) {
      runtime.block_on(receive_text_clipboard(sync, system, nullptr, json::parse(chunk)));
    }
  }
};

TEST_F(Sync, AChangeIsSentOnceAndWhatWasThereAtTheResetNever) {
  // The copy moves the sequence number from 100 to 101 and the reset takes 101 as already seen.
  // The second copy makes it 102, which is sent once; the third send finds 102 again and sends
  // nothing.
  clipboard.copy_elsewhere("before");
  reset_text_clipboard_sync(sync, system);
  EXPECT_EQ(send(), "");
  EXPECT_TRUE(texts_sent().empty());
  clipboard.copy_elsewhere("안녕하세요 😀");
  EXPECT_EQ(send(), "");
  EXPECT_EQ(texts_sent(), std::vector<std::string>{"안녕하세요 😀"});
  EXPECT_EQ(send(), "");
  EXPECT_TRUE(texts_sent().empty());
}

TEST_F(Sync, AReceivedTextIsAppliedAndNotSentBack) {
  reset_text_clipboard_sync(sync, system);
  receive("상담원의 텍스트");
  EXPECT_EQ(clipboard.text, "상담원의 텍스트");
  EXPECT_TRUE(sync.applied);
  // The write moved the sequence number just as a copy would, so the sync has to count it as seen.
  // In the fake the writer also becomes the owner, and an unforced read gives no text of its own.
  EXPECT_EQ(send(), "");
  EXPECT_TRUE(texts_sent().empty());
  // The next own change after it goes out again.
  clipboard.copy_elsewhere("고객의 텍스트");
  EXPECT_EQ(send(), "");
  EXPECT_EQ(texts_sent(), std::vector<std::string>{"고객의 텍스트"});
}

TEST_F(Sync, ANewStartAndAResetClearApplied) {
  receive("x");
  ASSERT_TRUE(sync.applied);
  // A start without an end: the new text is under way, so the mark left by the one before must be
  // gone already.
  runtime.block_on(receive_text_clipboard(sync, system, nullptr,
                                          json{{"type", "clipboard"}, {"epoch", 4}, {"start", true}, {"data", "41"}}));
  EXPECT_FALSE(sync.applied);
  EXPECT_TRUE(sync.incoming);
  // Replaces the half-received text and sets `applied` again, so that the reset has something to
  // clear.
  receive("y");
  reset_text_clipboard_sync(sync, system);
  EXPECT_FALSE(sync.applied);
  EXPECT_FALSE(sync.incoming);
}

TEST_F(Sync, ABusyClipboardKeepsTheChangeForTheNextCall) {
  reset_text_clipboard_sync(sync, system);
  clipboard.copy_elsewhere("later");
  // Only the first read finds the clipboard held. Were the new sequence number noted before a read
  // succeeds, the second send would see no change and the text would be lost.
  clipboard.busy_reads = 1;
  EXPECT_EQ(send(), "클립보드 사용 중");
  EXPECT_TRUE(wire.sent.empty());
  EXPECT_EQ(send(), "");
  EXPECT_EQ(texts_sent(), std::vector<std::string>{"later"});
}

TEST_F(Sync, AFileListIsConsumedWithoutSending) {
  reset_text_clipboard_sync(sync, system);
  clipboard.copy_files();
  EXPECT_EQ(send(), "");
  EXPECT_TRUE(wire.sent.empty());
  // The number is noted although nothing went out, so the same file list is not read again on the
  // next send.
  EXPECT_EQ(sync.seq, clipboard.seq);
}

TEST_F(Sync, AForcedSendGoesOutUnchangedAndFailsWithoutText) {
  clipboard.copy_elsewhere("paste me");
  // The reset marks the copy as seen, so an unforced send would have nothing to do; both forced
  // sends go out all the same.
  reset_text_clipboard_sync(sync, system);
  EXPECT_EQ(send(true), "");
  EXPECT_EQ(texts_sent(), std::vector<std::string>{"paste me"});
  EXPECT_EQ(send(true), "");
  EXPECT_EQ(texts_sent(), std::vector<std::string>{"paste me"});
  clipboard.copy_elsewhere(std::string(kMaxTextBytes + 1, 'a'));
  // An unforced send passes over such content silently, but a forced one stands for a paste that
  // somebody waits for, so it has to report the failure.
  EXPECT_EQ(send(true), "붙여넣을 텍스트가 없거나 1 MiB를 초과했습니다.");
  clipboard.copy_files();
  EXPECT_EQ(send(true), "붙여넣을 텍스트가 없거나 1 MiB를 초과했습니다.");
  EXPECT_TRUE(wire.sent.empty());
}

TEST_F(Sync, AFailedSendStopsTheRemainingChunks) {
  reset_text_clipboard_sync(sync, system);
  // Three full chunks: the first is recorded, the second throws, and the error comes out of the
  // send with one chunk on the wire.
  clipboard.copy_elsewhere(std::string(3 * kChunkBytes, 'q'));
  wire.fail_after = 1;
  EXPECT_EQ(send(), "채널이 닫혔습니다.");
  EXPECT_EQ(wire.sent.size(), 1u);
}

TEST_F(Sync, TheWriteIsTriedFourTimes) {
  struct Case {
    int busy;
    bool written;
    int pauses;
  };
  // There is a pause between attempts but none after the last. Three failures mean three pauses
  // and a fourth attempt that succeeds; four failures also mean three pauses, then the error.
  for (const Case c : {Case{0, true, 0}, Case{3, true, 3}, Case{4, false, 3}}) {
    SCOPED_TRACE(c.busy);
    // The cases share one fixture, so what the previous case left in the fake and in `sync` is set
    // back before each.
    clipboard.busy_writes = c.busy;
    clipboard.pauses = 0;
    clipboard.text.clear();
    sync.applied = false;
    try {
      receive("try");
      EXPECT_TRUE(c.written);
    } catch (const Error& e) {
      EXPECT_FALSE(c.written);
      EXPECT_EQ(e.message(), "클립보드를 열 수 없습니다.");
    }
    EXPECT_EQ(clipboard.text, c.written ? "try" : "");
    // `applied` follows the write itself: a text that arrived whole but could not be written does
    // not count as applied.
    EXPECT_EQ(sync.applied, c.written);
    EXPECT_EQ(clipboard.pauses, c.pauses);
  }
}

TEST(OwnViewerOnTop, TheFirstVisibleProgramWindowDecides) {
  struct Case {
    const char* name;
    std::vector<TopWindow> z_order;
    bool own;
  };
  // The first value says whether the window is visible, the last whether it belongs to this
  // program's own process; class and title lie between them.
  const TopWindow own_viewer{true, "Quillbeam.Viewer", "Quillbeam · 지원하기", true};
  const TopWindow other_viewer{true, "Quillbeam.Viewer", "Quillbeam · 지원하기", false};
  const TopWindow own_main{true, "Quillbeam.Main", "Quillbeam · 원격 지원", true};
  const TopWindow explorer{true, "CabinetWClass", "Documents", false};
  // The lists run from the front window down. Explorer is passed over by its class, and the search
  // ends at the first visible window whose class and title both fit: if that is another instance's
  // viewer the answer is false, even with an own viewer right below.
  const Case cases[] = {
      {"nothing", {}, false},
      {"own viewer under explorer", {explorer, own_viewer}, true},
      {"own main window", {explorer, own_main}, true},
      {"another instance's viewer first", {explorer, other_viewer, own_viewer}, false},
      {"a hidden window is passed over", {explorer, {false, "Quillbeam.Viewer", "Quillbeam", false}, own_viewer}, true},
      {"another title is passed over", {explorer, {true, "Quillbeam.Main", "Other", false}, own_main}, true},
      {"another class is passed over", {{true, "Edit", "Quillbeam", false}, own_viewer}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(own_viewer_on_top(c.z_order), c.own);
  }
}

}  // namespace
}  // namespace qb::clipboard
