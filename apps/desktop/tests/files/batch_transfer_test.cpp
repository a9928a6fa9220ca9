// Whole batches over a real files-v1 channel between two in-process peer connections, with the
// POSIX file system below temporary folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/hex.h"
#include "files/batch_manifest.h"
#include "files/batch_pages.h"
#include "files/batch_sender.h"
#include "files/batch_state.h"
#include "files/batch_trees.h"
#include "files/files_link.h"
#include "support/test_support.h"

namespace qb::files {
namespace {

namespace fs = std::filesystem;
using testing::expect_no_leftovers;
using testing::FilesEnd;
using testing::FilesLink;
using testing::is_leftover;
using testing::make_tree;
using testing::put;
using testing::random_bytes;
using testing::tree_of;
using testing::u8;

// The checked items of one picked folder, as the picker job makes them.
std::vector<BatchItem> items_of(const fs::path& picked) {
  std::vector<BatchItem> items;
  std::uint64_t path_bytes = 0;
  // The folder's own name becomes the first segment of its items' paths, as in "docs/two.txt".
  // u8string() yields char8_t in C++20, so the bytes are copied into a plain string.
  const auto name = picked.filename().u8string();
  walk_batch_folder(picked, std::string(name.begin(), name.end()), items, path_bytes);
  // The position in the sorted list is the "i" that later messages use, so the order has to be
  // settled before the list is sent.
  sort_batch_items(items);
  validate_batch_manifest(batch_manifest_of(items));
  return items;
}

// Runs batches between the two linked ends, a and b. offer() covers listing and acceptance and
// then returns while the items are still to come, so a test must pump until the closing lines are
// printed before it looks at files or outcomes.
class BatchTransfer : public FilesLink {
 protected:
  // `from` lists `items`; `to` accepts into `folder` once the list is complete. Returns the
  // summary the receiver was shown.
  std::shared_ptr<const BatchOfferSummary> offer(FilesEnd& from, FilesEnd& to, std::vector<BatchItem> items,
                                                 const fs::path& folder) {
    // Comes back once the list is sent, without waiting for an answer. The summary on the other
    // side appears when the last page has been handled, hence the pumping before the acceptance.
    run(send_batch_list(std::move(items), std::nullopt, from.state, from.channel));
    pump_until([&] { return batch_offer_summary(to.state.batch) != nullptr; });
    auto summary = batch_offer_summary(to.state.batch);
    run(accept_incoming_batch(to.state, folder, summary, to.channel));
    return summary;
  }

  qb::test::TempDir temp;
};

TEST_F(BatchTransfer, AFolderTreeArrivesByteIdenticalBothWays) {
  const fs::path src = temp.path() / "src";
  const fs::path root = make_tree(src, "묶음 😀", 40);
  const std::vector<BatchItem> items = items_of(root);
  // Counted before sending, since the sender's and the receiver's lines are both checked against
  // it. Empty folders count as items, as the printed list below shows.
  const std::size_t n = items.size();
  std::uint64_t bytes = 0;
  for (const auto& item : items) bytes += item.size;

  const fs::path dest_b = temp.path() / "dest-b";
  fs::create_directories(dest_b);
  run(send_batch_list(items, std::nullopt, a.state, a.channel));
  EXPECT_EQ(batch_status_line(a.state.batch), "묶음 " + std::to_string(n) + "개 · 상대방의 수락 대기");
  pump_until([&] { return batch_offer_summary(b.state.batch) != nullptr; });
  auto summary = batch_offer_summary(b.state.batch);
  EXPECT_EQ(summary->summary, std::to_string(n) + "개 항목 · 총 " + std::to_string(bytes) + "바이트");
  EXPECT_EQ(batch_status_line(b.state.batch), "받을 묶음 · " + summary->summary);
  const auto offered = b.lines();
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0], "BATCH host " + std::to_string(n) + " " + std::to_string(bytes));
  // Checks the order as well as the text: the empty folder closes the list, with a slash after its
  // path and a label in place of a size.
  EXPECT_TRUE(offered[1].ends_with("\r\n묶음 😀/빈 폴더/   [빈 폴더]")) << offered[1];
  // Sizes are in bytes, not characters: this content has 8 characters but takes 18 bytes in UTF-8.
  EXPECT_NE(offered[1].find("묶음 😀/a.txt   (" + std::to_string(std::string("첫 번째 파일\n").size()) + "바이트)"),
            std::string::npos);

  run(accept_incoming_batch(b.state, dest_b, summary, b.channel));
  // The two numbers are the item count and the failures. The ends finish separately, so waiting
  // for one line would leave the other end's state unsettled.
  pump_until([&] { return a.printed("BATCH SENT " + std::to_string(n) + " 0") &&
                          b.printed("BATCH RECEIVED " + std::to_string(n) + " 0"); });
  EXPECT_EQ(tree_of(dest_b / u8("묶음 😀")), tree_of(root));
  expect_no_leftovers(dest_b);
  const std::string done = "묶음 완료 · 성공 " + std::to_string(n) + "개 · 실패 0개";
  // Both sides must come to the same count: the receiver from its own work, the sender from the
  // results it was sent.
  EXPECT_EQ(a.state.batch.batch_outcome, done);
  EXPECT_EQ(b.state.batch.batch_outcome, done);
  EXPECT_EQ(batch_status_line(a.state.batch), done);
  EXPECT_TRUE(a.state.batch.retry_items.empty());
  EXPECT_TRUE(a.errors().empty());
  EXPECT_TRUE(b.errors().empty());

  // And back, from the receiver of the first batch.
  const fs::path dest_a = temp.path() / "dest-a";
  fs::create_directories(dest_a);
  // The source is the copy that b received, while the comparison below goes back to the first
  // tree, so damage on either trip would show. It also proves that a finished batch leaves both
  // ends free to swap roles.
  offer(b, a, items_of(dest_b / u8("묶음 😀")), dest_a);
  pump_until([&] { return b.printed("BATCH SENT " + std::to_string(n) + " 0") &&
                          a.printed("BATCH RECEIVED " + std::to_string(n) + " 0"); });
  EXPECT_EQ(tree_of(dest_a / u8("묶음 😀")), tree_of(root));
  expect_no_leftovers(dest_a);
}

TEST_F(BatchTransfer, FailedItemsAreCountedAndResentAsANewBatch) {
  const fs::path root = temp.path() / "src" / "docs";
  put(root / "one.txt", "1");
  put(root / "two.txt", "22");
  put(root / "sub" / "three.txt", "333");
  const fs::path dest = temp.path() / "dest";
  // Two of the three targets exist already. The receiver does not overwrite, so these become the
  // failures of the first batch.
  put(dest / "docs" / "two.txt", "already here");
  put(dest / "docs" / "sub" / "three.txt", "also here");

  // With no earlier failures there is nothing to resend, and the call throws instead of offering
  // an empty list.
  EXPECT_THROW(run(retry_failed_items(a.state, a.channel)), Error);
  offer(a, b, items_of(root), dest);
  pump_until([&] { return a.printed("BATCH SENT 3 2") && b.printed("BATCH RECEIVED 3 2"); });
  EXPECT_EQ(a.state.batch.batch_outcome, "묶음 완료 · 성공 1개 · 실패 2개");
  EXPECT_EQ(b.state.batch.batch_outcome, "묶음 완료 · 성공 1개 · 실패 2개");
  ASSERT_EQ(a.state.batch.retry_items.size(), 2u);
  // The failed items keep the sorted order of the first list, "docs/sub/three.txt" before
  // "docs/two.txt".
  EXPECT_EQ(a.state.batch.retry_items[0].path, "docs/sub/three.txt");
  EXPECT_EQ(a.state.batch.retry_items[1].path, "docs/two.txt");
  EXPECT_EQ(qb::test::read_file(dest / "docs" / "two.txt"), "already here");

  // Clears the way for the resend; with the old files still there, the same two items would fail
  // again.
  fs::remove(dest / "docs" / "two.txt");
  fs::remove(dest / "docs" / "sub" / "three.txt");
  run(retry_failed_items(a.state, a.channel));
  // Sending takes the items out of the retry list at once, before the other side has answered, and
  // clears the old outcome. That is what keeps a second click from offering them twice.
  EXPECT_TRUE(a.state.batch.retry_items.empty());
  EXPECT_FALSE(a.state.batch.batch_outcome);
  // While the resend waits for acceptance, a second resend has nothing to send.
  try {
    run(retry_failed_items(a.state, a.channel));
    ADD_FAILURE() << "a second resend went out";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "다시 보낼 항목이 없습니다.");
  }
  pump_until([&] { return batch_offer_summary(b.state.batch) != nullptr; });
  // The resend is a batch of its own that holds the two failed items, not the whole list, so its
  // closing lines count 2 and not 3.
  EXPECT_EQ(b.state.batch.incoming_batch->entries.size(), 2u);
  run(accept_incoming_batch(b.state, dest, batch_offer_summary(b.state.batch), b.channel));
  pump_until([&] { return a.printed("BATCH SENT 2 0") && b.printed("BATCH RECEIVED 2 0"); });
  // The full tree is there only if one.txt from the first batch was kept and the second batch
  // filled in the rest.
  EXPECT_EQ(tree_of(dest / "docs"), tree_of(root));
}

// The receiver stops a running item: neither its final name nor a temporary or partial file is
// left, on either side's cancel.
TEST_F(BatchTransfer, CancelMidItemLeavesNoFileBehind) {
  const fs::path root = temp.path() / "src" / "big";
  // 8 MiB is 512 chunks of 16384 bytes. At one chunk every 240 ms that is about two minutes, ample
  // time for the cancel to land in the middle.
  put(root / "data.bin", random_bytes(8 * 1024 * 1024, 3));
  for (FilesEnd* canceller : {&b, &a}) {
    SCOPED_TRACE(canceller == &b ? "receiver cancels" : "sender cancels");
    const fs::path dest = temp.path() / (canceller == &b ? "dest-r" : "dest-s");
    fs::create_directories(dest);
    // Full back-off: one chunk every 240 ms, so the item is still moving when the cancel comes.
    {
      // The pacer is shared with the running transfer code, so its fields are set under its mutex.
      // An hour ahead outlasts the test, so the slow pace does not run out on its own.
      std::lock_guard lock(a.state.pacer->mutex);
      a.state.pacer->hold = a.state.pacer->until = Clock::now() + std::chrono::hours(1);
    }
    // Both rounds use the same link. Left in place, the first round's "BATCH CANCELED" would
    // satisfy the second round's wait immediately.
    a.out.clear();
    b.out.clear();
    offer(a, b, items_of(root), dest);
    pump_until([&] {
      const auto& in = b.state.batch.incoming_batch;
      // Two chunks, 32768 bytes, must have come in, so the item's file is open and partly written.
      // The batch and its file are tested first, as either may not exist yet.
      return in && in->item_file && in->item_file->received >= 2 * 16384;
    });
    bool temporary_seen = false;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) temporary_seen |= is_leftover(entry.path());
    // Without this, the check for leftovers at the end would also pass if no temporary file had
    // been made at all.
    EXPECT_TRUE(temporary_seen);
    run(cancel_file_transfer(canceller->state, canceller->channel));
    FilesEnd& other = canceller == &b ? a : b;
    // The canceller has ended its batch by the time its call returns; the other end learns of it
    // by message and has to be pumped for.
    pump_until([&] { return other.printed("BATCH CANCELED"); });
    EXPECT_TRUE(canceller->printed("BATCH CANCELED"));
    for (FilesEnd* end : {&a, &b}) {
      EXPECT_FALSE(batch_present(end->state.batch));
      EXPECT_EQ(end->state.batch.batch_outcome, "묶음 전송이 거절되거나 취소되었습니다.");
    }
    EXPECT_FALSE(fs::exists(dest / "big" / "data.bin"));
    expect_no_leftovers(dest);
  }
}

// A receiver that answers before the data is through: the sender stops the item task and goes
// on at once, even while that task is held up (here by the pause) and would never end by itself.
TEST_F(BatchTransfer, AnEarlyResultStopsTheItemTaskInsteadOfWaitingForIt) {
  const fs::path root = temp.path() / "src" / "pair";
  put(root / "first.bin", random_bytes(100000, 4));
  put(root / "second.txt", "second");
  const fs::path dest = temp.path() / "dest";
  fs::create_directories(dest);
  // Set before the offer, so the task of the first item is held from its start and no data can
  // complete the item behind the test's back.
  a.state.paused->store(true);
  offer(a, b, items_of(root), dest);
  pump_until([&] { return a.state.batch.outgoing_batch && a.state.batch.outgoing_batch->phase == BatchPhase::ItemSending; });
  // Keeps a handle of its own, because the batch moves on to the next item and no longer offers
  // this task for checking.
  TaskHandle stuck = a.state.batch.outgoing_batch->item_task;
  EXPECT_FALSE(stuck.finished());
  const std::string id = a.state.batch.outgoing_batch->id;
  // Sent raw in b's name: a failure for item 0 while its data is still held back. The sender has
  // to take it as the item's result.
  b.send_raw(R"({"type":"batch-result","id":")" + id + R"(","i":0,"ok":false})");
  pump_until([&] { return a.state.batch.outgoing_batch && a.state.batch.outgoing_batch->index == 1; });
  // The pause is still on, so the join can return only because the task was stopped. If it were
  // left waiting, the test would hang here.
  rt.block_on(stuck.join());
  EXPECT_EQ(a.state.batch.outgoing_batch->failed.size(), 1u);
  // The second item would be held by the same pause, so the batch is ended by a cancel rather than
  // run to its end.
  run(cancel_file_transfer(a.state, a.channel));
  pump_until([&] { return b.printed("BATCH CANCELED"); });
  expect_no_leftovers(dest);
}

TEST_F(BatchTransfer, OutOfTurnMessagesAreIgnoredAndABadOffsetFails) {
  const fs::path root = temp.path() / "src" / "one";
  put(root / "x.bin", random_bytes(1000, 5));
  run(send_batch_list(items_of(root), std::nullopt, a.state, a.channel));
  pump_until([&] { return batch_offer_summary(b.state.batch) != nullptr; });
  const std::string id = a.state.batch.outgoing_batch->id;
  const std::string other = std::string(32, 'f');
  // A message that is ignored leaves nothing to wait for, so a batch-cap goes out behind it.
  // Messages are handled in order: once the flag is up, the text before it has been dealt with.
  // The flag is lowered again for the next call.
  auto deliver_to_a = [&](const std::string& text) {
    b.send_raw(text);
    b.send_raw(R"({"type":"batch-cap","ack":true,"fileClipboard":1})");
    pump_until([&] { return a.state.batch_capable; });
    a.state.batch_capable = false;
  };
  // Before acceptance: results and data requests of any item are ignored.
  deliver_to_a(R"({"type":"batch-result","id":")" + id + R"(","i":0,"ok":true})");
  deliver_to_a(R"({"type":"batch-go","id":")" + id + R"(","i":0,"offset":0})");
  // Right message, wrong batch: first another id of full length, then the proper id with its first
  // digit missing. Neither may start the items.
  deliver_to_a(R"({"type":"batch-accept","id":")" + other + R"("})");
  deliver_to_a(R"({"type":"batch-accept","id":")" + id.substr(1) + R"("})");
  EXPECT_EQ(a.state.batch.outgoing_batch->phase, BatchPhase::WaitingForAccept);
  deliver_to_a(R"({"type":"batch-accept","id":")" + id + R"("})");
  // The phase alone is not enough; the job that prepares the item must be done as well, or the
  // messages below could meet it halfway.
  pump_until([&] { return a.state.batch.outgoing_batch->phase == BatchPhase::ItemAnnounced && !a.state.batch.outgoing_item_job; });
  // The announced item went to b, which has not accepted: it ignores it.
  deliver_to_a(R"({"type":"batch-accept","id":")" + id + R"("})");
  // The batch has one item, index 0, so a request for item 1 is out of turn and must not move the
  // phase.
  deliver_to_a(R"({"type":"batch-go","id":")" + id + R"(","i":1,"offset":0})");
  EXPECT_EQ(a.state.batch.outgoing_batch->phase, BatchPhase::ItemAnnounced);
  // The file has 1000 bytes, so offset 1001 lies past its end. Unlike the messages before, this
  // one names the right batch and item, and it ends the whole batch: a prints the error and b is
  // told to cancel.
  b.send_raw(R"({"type":"batch-go","id":")" + id + R"(","i":0,"offset":1001})");
  pump_until([&] { return !a.errors().empty(); });
  EXPECT_EQ(a.errors()[0], "파일: 이어받기 위치 오류");
  pump_until([&] { return b.printed("BATCH CANCELED"); });
  EXPECT_FALSE(batch_present(a.state.batch));
}

// A sender that misbehaves item by item, against the real receiver: each failure is printed with
// the item's path, answered with "ok" false, and the batch goes on to its end.
TEST_F(BatchTransfer, ItemFailuresAreReportedAndTheBatchGoesOn) {
  const std::string id = new_batch_id();
  const std::string good = to_hex(sha256(text_bytes("abcd")));
  // Written by hand, so a holds no outgoing batch and does not react to the answers. The test
  // plays the sender itself and reads the answers from a.received.
  a.send_raw(R"({"type":"batch-list","id":")" + id + R"(","start":0,"last":true,"items":[)"
             R"({"path":"d/1-long.bin","size":4,"directory":false},{"path":"d/2-wrong.bin","size":4,"directory":false},)"
             R"({"path":"d/3-unreadable.bin","size":4,"directory":false},{"path":"d/4-no-hash.bin","size":4,"directory":false},)"
             R"({"path":"d/5-good.bin","size":4,"directory":false},{"path":"d/6-empty","size":0,"directory":true}]})");
  pump_until([&] { return batch_offer_summary(b.state.batch) != nullptr; });
  const fs::path dest = temp.path() / "dest";
  fs::create_directories(dest);
  run(accept_incoming_batch(b.state, dest, batch_offer_summary(b.state.batch), b.channel));
  // Starts with the quote that closes the id before it, so item(0) adds ","i":0 and the caller
  // supplies whatever ends the message.
  auto item = [&](int i) { return R"(","i":)" + std::to_string(i); };
  // Pumps until `a` got the receiver's message of `type` for item `i`.
  auto wait_for = [&](std::string_view type, int i) {
    const std::string kind = R"("type":")" + std::string(type) + R"(")";
    // The comma keeps item 1 from matching a number such as 10. It also means that the receiver's
    // messages must have another key after "i", or the wait would not end.
    const std::string number = R"("i":)" + std::to_string(i) + ",";
    pump_until([&] {
      for (const auto& text : a.received) {
        if (text.find(kind) != std::string::npos && text.find(number) != std::string::npos) return true;
      }
      return false;
    });
  };
  auto wait_for_go = [&](int i) { wait_for("batch-go", i); };
  auto wait_for_result = [&](int i) { wait_for("batch-result", i); };
  // Twice the 4 bytes that the list promised for the item.
  const std::vector<std::uint8_t> too_long(8, 'x');
  // As long as the entry says, so the size check passes and the digest has to catch it.
  const std::vector<std::uint8_t> wrong = {'a', 'b', 'c', 'e'};
  const std::vector<std::uint8_t> right = {'a', 'b', 'c', 'd'};
  // 0: more bytes than the entry holds.
  a.send_raw(R"({"type":"batch-item","id":")" + id + item(0) + R"(,"hash":")" + good + R"("})");
  // The receiver asks for the data with batch-go once it is ready to write; bytes sent earlier
  // would belong to no open item.
  wait_for_go(0);
  a.channel->send(too_long, false);
  a.send_raw(R"({"type":"batch-finish","id":")" + id + item(0) + "}");
  wait_for_result(0);
  // 1: the bytes do not match the digest.
  a.send_raw(R"({"type":"batch-item","id":")" + id + item(1) + R"(,"hash":")" + good + R"("})");
  wait_for_go(1);
  a.channel->send(wrong, false);
  a.send_raw(R"({"type":"batch-finish","id":")" + id + item(1) + "}");
  wait_for_result(1);
  // 2: the sender cannot read its source.
  a.send_raw(R"({"type":"batch-error","id":")" + id + item(2) + "}");
  wait_for_result(2);
  // 3: announced without a digest: refused before any data.
  a.send_raw(R"({"type":"batch-item","id":")" + id + item(3) + "}");
  wait_for_result(3);
  // 4 arrives, 5 is a folder.
  a.send_raw(R"({"type":"batch-item","id":")" + id + item(4) + R"(,"hash":")" + good + R"("})");
  wait_for_go(4);
  a.channel->send(right, false);
  a.send_raw(R"({"type":"batch-finish","id":")" + id + item(4) + "}");
  wait_for_result(4);
  // A folder needs neither digest nor data: the announcement alone creates it and brings the
  // result.
  a.send_raw(R"({"type":"batch-item","id":")" + id + item(5) + "}");
  wait_for_result(5);
  EXPECT_TRUE(b.printed("BATCH RECEIVED 6 4"));

  std::vector<bool> oks;
  for (const auto& text : a.received) {
    const auto m = nlohmann::json::parse(text);
    if (m["type"] == "batch-result") oks.push_back(m["ok"].get<bool>());
  }
  // In list order: the first four items fail, the file and the folder after them succeed. No
  // failure costs a later item its turn.
  EXPECT_EQ(oks, (std::vector<bool>{false, false, false, false, true, true}));
  // Three lines for four failures: the item announced without a digest is answered and counted but
  // prints no line here.
  EXPECT_EQ(b.errors(), (std::vector<std::string>{
                            "묶음 항목 실패 · d/1-long.bin · 전송 크기 오류",
                            "묶음 항목 실패 · d/2-wrong.bin · 파일 내용 검증에 실패했습니다. 다시 전송하세요.",
                            "묶음 항목 실패 · d/3-unreadable.bin · 원본을 읽을 수 없습니다.",
                        }));
  EXPECT_EQ(b.state.batch.batch_outcome, "묶음 완료 · 성공 2개 · 실패 4개");
  EXPECT_EQ(qb::test::read_file(dest / "d" / "5-good.bin"), "abcd");
  EXPECT_TRUE(fs::is_directory(dest / "d" / "6-empty"));
  for (const char* name : {"1-long.bin", "2-wrong.bin", "3-unreadable.bin", "4-no-hash.bin"}) {
    EXPECT_FALSE(fs::exists(dest / "d" / name)) << name;
  }
  expect_no_leftovers(dest);
}

// A manifest that tries to leave the chosen folder, or to collide inside it, is refused after its
// last page with the rule's text; the receiver cancels towards the sender and writes nothing.
TEST_F(BatchTransfer, HostileManifestsAreRefusedAndNothingIsWritten) {
  struct Case {
    std::string items;
    std::string error;
  };
  // The message names the offending segment, not the whole path: ".." for "../escape.txt", and
  // nothing for "/etc/passwd", whose first segment is empty. A backslash does not split, so such a
  // path is refused as one name. Collisions are judged in upper case, where "straße" becomes
  // "STRASSE". "Docs" cannot be a file and the parent of "docs/x.txt" at once. 268435457 is one
  // byte over 256 MiB, and a folder with a size gets the same text.
  const Case cases[] = {
      {R"([{"path":"../escape.txt","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. .."},
      {R"([{"path":"a/../../escape.txt","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. .."},
      {R"([{"path":"/etc/passwd","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. "},
      {R"([{"path":"C:/Windows/x.dll","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. C:"},
      {R"([{"path":"a\\..\\..\\x","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. a\\..\\..\\x"},
      {R"([{"path":"\\\\server\\share","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. \\\\server\\share"},
      {R"([{"path":"docs/CON.txt","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. CON.txt"},
      {R"([{"path":"lpt¹","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. lpt¹"},
      {R"([{"path":"file.txt:stream","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. file.txt:stream"},
      {R"([{"path":"trailing.","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. trailing."},
      {R"([{"path":"blank ","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. blank "},
      {R"([{"path":"x.qbm-00.part","size":1,"directory":false}])", "사용할 수 없는 파일 이름입니다. x.qbm-00.part"},
      {R"([{"path":"A.txt","size":1,"directory":false},{"path":"a.TXT","size":1,"directory":false}])",
       "중복된 저장 경로입니다. a.TXT"},
      {R"([{"path":"straße","size":1,"directory":false},{"path":"STRASSE","size":1,"directory":false}])",
       "중복된 저장 경로입니다. STRASSE"},
      {R"([{"path":"Docs","size":1,"directory":false},{"path":"docs/x.txt","size":1,"directory":false}])",
       "파일과 폴더의 이름이 겹칩니다. DOCS/X.TXT"},
      {R"([{"path":"huge","size":268435457,"directory":false}])", "파일당 최대 256 MiB입니다. huge"},
      {R"([{"path":"folder","size":5,"directory":true}])", "파일당 최대 256 MiB입니다. folder"},
  };
  const fs::path dest = temp.path() / "dest";
  fs::create_directories(dest);
  // Taken over the parent of the destination, so a file written one level up by "../escape.txt"
  // would change it too.
  const auto before = tree_of(temp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    // The wait below looks for an error and a cancel line, and those of the previous case would
    // satisfy it.
    b.err.clear();
    b.out.clear();
    const std::string id = new_batch_id();
    a.send_raw(R"({"type":"batch-list","id":")" + id + R"(","start":0,"last":true,"items":)" + c.items + "}");
    pump_until([&] { return !b.errors().empty() && b.printed("BATCH CANCELED"); });
    EXPECT_EQ(b.errors()[0], "파일: " + c.error);
    EXPECT_FALSE(batch_present(b.state.batch));
    EXPECT_EQ(batch_offer_summary(b.state.batch), nullptr);
    try {
      // No offer is left after the refusal, so there is no summary to pass, and accepting must
      // report that the request has ended.
      run(accept_incoming_batch(b.state, dest, nullptr, b.channel));
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "묶음 요청이 종료되었습니다.");
    }
  }
  EXPECT_EQ(tree_of(temp.path()), before);
}

// A list with another id while one is collected, and any list while this side sends one, are
// refused with batch-cancel for that id; the batch already there goes on.
TEST_F(BatchTransfer, ASecondListIsRefusedWithoutDisturbingTheFirst) {
  const std::string first = std::string(32, 'a');
  const std::string second = std::string(32, 'b');
  // "last" is false, so the batch stays open and b is still collecting when the second list comes.
  a.send_raw(R"({"type":"batch-list","id":")" + first + R"(","start":0,"last":false,"items":[{"path":"x","size":1,"directory":false}]})");
  pump_until([&] { return b.state.batch.incoming_batch.has_value(); });
  EXPECT_EQ(batch_status_line(b.state.batch), "파일 목록을 받고 있습니다.");
  // The refusal is what a sees: a batch-cancel for the second id, which names no batch of a.
  a.send_raw(R"({"type":"batch-list","id":")" + second + R"(","start":1,"last":true,"items":[{"path":"y","size":1,"directory":false}]})");
  pump_until([&] { return !a.received.empty(); });
  // Exactly one message: the accepted page of the first list gets no answer of its own.
  ASSERT_EQ(a.received.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(a.received[0]), nlohmann::json({{"type", "batch-cancel"}, {"id", second}}));
  EXPECT_EQ(b.state.batch.incoming_batch->id, first);
  EXPECT_EQ(b.state.batch.incoming_batch->entries.size(), 1u);
  // The same page under the first id is taken at the same position, which shows that the refusal
  // left the expected start at 1. The total is then two items of one byte.
  a.send_raw(R"({"type":"batch-list","id":")" + first + R"(","start":1,"last":true,"items":[{"path":"y","size":1,"directory":false}]})");
  pump_until([&] { return batch_offer_summary(b.state.batch) != nullptr; });
  EXPECT_EQ(batch_offer_summary(b.state.batch)->summary, "2개 항목 · 총 2바이트");
}

}  // namespace
}  // namespace qb::files
