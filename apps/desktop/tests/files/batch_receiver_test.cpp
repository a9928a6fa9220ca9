// The receiver's page rules and acceptance refusals, on a state of its own: none of these cases
// sends anything, so no channel is needed.
#include "files/batch_receiver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "files/batch_sender.h"
#include "files/batch_trees.h"
#include "files/file_transfer.h"
#include "files/files_routing.h"

namespace qb::files {
namespace {

namespace fs = std::filesystem;

// Shared by the pages built here, so successive pages count as parts of one batch.
const std::string kId(32, 'c');

// Leaving out `start` gives a page without the key, which the order check must refuse. dump()
// sorts the keys, so these pages arrive with "id" first and "type" last, unlike the encoder's.
std::string page_text(std::optional<std::uint64_t> start, const std::vector<Entry>& items, bool last) {
  nlohmann::json page = {{"type", "batch-list"}, {"id", kId}, {"last", last}};
  if (start) page["start"] = *start;
  page["items"] = nlohmann::json::array();
  for (const Entry& e : items) page["items"].push_back({{"path", e.path}, {"size", e.size}, {"directory", e.directory}});
  return page.dump();
}

// Padding lengthens a name but does not shorten it: a `path_bytes` of 1 still gives "f1024" for
// entry 1024. The index in front keeps the names distinct.
std::vector<Entry> files_named(std::size_t from, std::size_t count, std::size_t path_bytes = 0) {
  std::vector<Entry> out;
  for (std::size_t i = from; i < from + count; ++i) {
    std::string path = "f" + std::to_string(i);
    if (path.size() < path_bytes) path += std::string(path_bytes - path.size(), 'x');
    out.push_back(Entry{path, 1, false});
  }
  return out;
}

// Drives the files-v1 handler directly and collects what it prints. The state outlives a single
// call, so consecutive deliver() calls build up one batch until a test replaces the state.
class BatchReceiverTest : public ::testing::Test {
 protected:
  BatchReceiverTest() {
    console.print_line = [this](std::string_view line) { out.emplace_back(line); };
    console.print_error = [this](std::string_view line) { err.emplace_back(line); };
  }

  // One page through the files-v1 handler; "" when it was taken, else the error's text.
  std::string deliver(const std::string& text) {
    try {
      // block_on returns when the handler is through, so the state can be checked right after. The
      // bytes are a view into `text`, which stays alive for the whole call. "peer" is the name
      // that later shows in the printed BATCH line.
      rt.block_on(handle_files_message(state, "peer", nullptr, true, text_bytes(text), console));
      return "";
    } catch (const Error& e) {
      return e.message();
    }
  }

  // Feeds `total` entries in pages of six (the last page marked when `last`).
  void feed(std::size_t total, bool last, std::size_t path_bytes = 0) {
    // The final page takes the remainder: 4090 entries make 681 full pages and one of 4. A total
    // of 0 sends nothing, which leaves the state without a batch.
    for (std::size_t start = 0; start < total; start += 6) {
      const std::size_t n = std::min<std::size_t>(6, total - start);
      ASSERT_EQ(deliver(page_text(start, files_named(start, n, path_bytes), last && start + n == total)), "");
    }
  }

  static std::span<const std::uint8_t> text_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  Runtime rt{1};
  TransferState state = new_transfer_state();
  TransferConsole console;
  std::vector<std::string> out, err;
};

TEST_F(BatchReceiverTest, PagesOutOfOrderOrBeyondTheLimitsAreRefused) {
  struct Case {
    std::string name;
    std::size_t before;  // entries received in earlier pages
    std::optional<std::uint64_t> start;
    std::size_t count;
    std::string error;
  };
  // A page must start at the number of entries already held, bring at least one entry and not lift
  // the total above 4096. From 4090 entries, 7 more would make 4097 and are refused, while 6 fit
  // exactly. The page size of six is the sender's habit; the receiver takes nine.
  const Case cases[] = {
      {"first page not at 0", 0, 1, 1, "파일 목록 순서 또는 개수 오류"},
      {"no start", 0, std::nullopt, 1, "파일 목록 순서 또는 개수 오류"},
      {"empty page", 0, 0, 0, "파일 목록 순서 또는 개수 오류"},
      {"repeated page", 6, 0, 6, "파일 목록 순서 또는 개수 오류"},
      {"skipped page", 6, 12, 6, "파일 목록 순서 또는 개수 오류"},
      {"past 4096 entries", 4090, 4090, 7, "파일 목록 순서 또는 개수 오류"},
      {"up to 4096 entries", 4090, 4090, 6, ""},
      {"more than six on a page", 0, 0, 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the half-received list of the previous case, which would otherwise decide which start
    // is expected next.
    state = new_transfer_state();
    feed(c.before, false);
    EXPECT_EQ(deliver(page_text(c.start, files_named(c.before, c.count), false)), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(state.batch.incoming_batch->entries.size(), c.before + c.count);
    }
  }
}

TEST_F(BatchReceiverTest, PathBytesUpToOneMebibyteAreTaken) {
  // 1024 paths of 1024 bytes are exactly 1 MiB; one byte more is too much.
  feed(1020, false, 1024);
  // 170 pages of six came before, and these 4 make 1024 paths. That is far below the entry limit,
  // so the refusal that follows can come from the byte total alone.
  EXPECT_EQ(deliver(page_text(1020, files_named(1020, 4, 1024), false)), "");
  EXPECT_EQ(state.batch.incoming_batch->path_bytes, 1048576u);
  EXPECT_EQ(deliver(page_text(1024, files_named(1024, 1, 1), false)), "파일 목록이 너무 큽니다.");
}

// Nothing is printed and no summary exists before the last page, because the manifest rules need
// the whole list. The empty folder counts as an item and adds no bytes, hence 3 items and 15
// bytes.
TEST_F(BatchReceiverTest, TheCompleteListIsCheckedSummedAndShown) {
  EXPECT_EQ(deliver(page_text(0, {{"docs/a.txt", 10, false}, {"docs/B.txt", 5, false}}, false)), "");
  EXPECT_EQ(batch_status_line(state.batch), "파일 목록을 받고 있습니다.");
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(deliver(page_text(2, {{"빈 폴더", 0, true}}, true)), "");
  const auto summary = batch_offer_summary(state.batch);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->summary, "3개 항목 · 총 15바이트");
  EXPECT_EQ(batch_status_line(state.batch), "받을 묶음 · 3개 항목 · 총 15바이트");
  EXPECT_EQ(out, (std::vector<std::string>{"BATCH peer 3 15",
                                           "docs/a.txt   (10바이트)\r\ndocs/B.txt   (5바이트)\r\n빈 폴더/   [빈 폴더]"}));

  // A complete list that breaks a manifest rule is refused after its last page.
  state = new_transfer_state();
  EXPECT_EQ(deliver(page_text(0, {{"a.txt", 1, false}}, false)), "");
  // The collision ignores case, and the message names the later path as it was sent.
  EXPECT_EQ(deliver(page_text(1, {{"A.TXT", 1, false}}, true)), "중복된 저장 경로입니다. A.TXT");
}

TEST_F(BatchReceiverTest, AcceptanceNeedsTheListTheUserSawAndAPlainFolder) {
  qb::test::TempDir dir;
  fs::create_directories(dir.path() / "plain");
  testing::put(dir.path() / "file", "x");
  // The link leads to a folder that is accepted as a destination by its own path, so a refusal
  // must come from looking at the link itself, not at its target.
  fs::create_directory_symlink(dir.path() / "plain", dir.path() / "link");
  auto accept = [&](const fs::path& folder, std::shared_ptr<const BatchOfferSummary> summary) -> std::string {
    try {
      rt.block_on(accept_incoming_batch(state, folder, std::move(summary), nullptr));
      return "";
    } catch (const Error& e) {
      return e.message();
    }
  };
  EXPECT_EQ(accept(dir.path() / "plain", nullptr), "묶음 요청이 종료되었습니다.");
  EXPECT_EQ(deliver(page_text(0, {{"a.txt", 1, false}}, false)), "");
  // An unfinished list has no summary yet, so a null one must not pass as a match for it.
  EXPECT_EQ(accept(dir.path() / "plain", nullptr), "묶음 요청이 변경되었습니다. 목록을 다시 확인하세요.");
  EXPECT_EQ(deliver(page_text(1, {{"b.txt", 1, false}}, true)), "");
  const auto first = batch_offer_summary(state.batch);

  // The first list ends and another one comes: the summary the user saw belongs to the first.
  cancel_batch(state);
  EXPECT_EQ(deliver(page_text(0, {{"a.txt", 1, false}, {"b.txt", 1, false}}, true)), "");
  EXPECT_EQ(accept(dir.path() / "plain", first), "묶음 요청이 변경되었습니다. 목록을 다시 확인하세요.");
  const auto second = batch_offer_summary(state.batch);
  // Both summaries read the same, 2 items and 2 bytes, so equal text is not enough for acceptance;
  // the summary has to be the one made for the present list.
  EXPECT_EQ(first->summary, second->summary);
  EXPECT_EQ(accept(dir.path() / "file", second), "일반 저장 폴더를 선택하세요.");
  EXPECT_EQ(accept(dir.path() / "link", second), "일반 저장 폴더를 선택하세요.");
  // The wording is left open for a missing folder; any error will do.
  EXPECT_NE(accept(dir.path() / "missing", second), "");
  // Still offered after every refusal, so another folder can be chosen.
  EXPECT_EQ(batch_offer_summary(state.batch), second);
  // The destination may be set only by an acceptance that succeeds, or a refused folder would
  // stick to the batch.
  EXPECT_FALSE(state.batch.incoming_batch->destination);
}

}  // namespace
}  // namespace qb::files
