// Folder batches between two live sessions over real peer connections, through the console's
// file commands: a whole tree both ways, a cancel in the middle of an item, and a hostile
// manifest refused by the receiving session.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8_path.h"
#include "files/batch_state.h"
#include "files/batch_trees.h"
#include "files/file_transfer.h"
#include "files/files_routing.h"
#include "peer_meeting.h"
#include "support/test_support.h"

namespace qb::call {
namespace {

using namespace testing;
using files::testing::expect_no_leftovers;
using files::testing::make_tree;
using files::testing::put;
using files::testing::random_bytes;
using files::testing::tree_of;
using files::testing::u8;
using qb::test::TempDir;
namespace fs = std::filesystem;

bool printed(const Harness& h, const std::string& line) {
  return std::find(h.out.begin(), h.out.end(), line) != h.out.end();
}

bool printed_error(const Harness& h, const std::string& line) {
  return std::find(h.err.begin(), h.err.end(), line) != h.err.end();
}

files::TransferState& transfer_of(Harness& h, const char* peer) { return find_participant(h.s(), peer)->transfer; }

struct BatchMeeting : Meeting {
  explicit BatchMeeting(LoopbackNetwork* net = nullptr) : Meeting(net) { prepare_files = true; }

  // `from` sends the folder `source`; once the list is offered on the other side, that side
  // receives it into `folder`. Returns the number of entries offered.
  std::size_t send_and_accept(Harness& from, const fs::path& source, const fs::path& folder) {
    Harness& to = other(from);
    const char* from_id = id_of(from);
    EXPECT_TRUE(from.command(std::string("send ") + id_of(to) + " \"" + path_to_utf8(source) + "\""));
    EXPECT_TRUE(run_until([&] { return files::batch_offer_summary(transfer_of(to, from_id).batch) != nullptr; }))
        << from.s().status;
    const std::size_t n = transfer_of(to, from_id).batch.incoming_batch->entries.size();
    EXPECT_TRUE(to.command(std::string("receive ") + from_id + " \"" + path_to_utf8(folder) + "\""));
    return n;
  }
};

TEST(BatchSessionTest, AFolderTreeTravelsBothWaysThroughTheConsoleCommands) {
  BatchMeeting m;
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  TempDir dir;
  const fs::path root = make_tree(dir.path() / "src", "보낼 묶음 😀", 300);
  const fs::path at_op = dir.path() / "at-op";
  const fs::path at_host = dir.path() / "at-host";
  fs::create_directories(at_op);
  fs::create_directories(at_host);

  const std::size_t n = m.send_and_accept(m.host, root, at_op);
  ASSERT_FALSE(HasFatalFailure());
  const std::string sent = "BATCH SENT " + std::to_string(n) + " 0";
  const std::string received = "BATCH RECEIVED " + std::to_string(n) + " 0";
  ASSERT_TRUE(m.run_until([&] { return printed(m.host, sent) && printed(m.op, received); }, false, 300s))
      << m.host.s().status << " / " << m.op.s().status;
  EXPECT_EQ(std::count_if(m.op.out.begin(), m.op.out.end(), [](const std::string& l) { return l.starts_with("BATCH h "); }), 1);
  EXPECT_EQ(tree_of(at_op / u8("보낼 묶음 😀")), tree_of(root));
  expect_no_leftovers(at_op);
  const std::string done = "묶음 완료 · 성공 " + std::to_string(n) + "개 · 실패 0개";
  EXPECT_EQ(files::batch_status_text(transfer_of(m.host, kOperatorId)), done);
  EXPECT_EQ(files::batch_status_text(transfer_of(m.op, kHostId)), done);

  // And back from the operator, who sends what it received.
  ASSERT_EQ(m.send_and_accept(m.op, at_op / u8("보낼 묶음 😀"), at_host), n);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m.run_until([&] { return printed(m.op, sent) && printed(m.host, received); }, false, 300s));
  EXPECT_EQ(tree_of(at_host / u8("보낼 묶음 😀")), tree_of(root));
  expect_no_leftovers(at_host);
}

TEST(BatchSessionTest, CancelMidItemLeavesNoFileUnderItsFinalName) {
  LoopbackNetwork network;
  BatchMeeting m(&network);
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  TempDir dir;
  const fs::path root = dir.path() / "src" / "big";
  put(root / "data.bin", random_bytes(8 << 20, 7));
  put(root / "later.txt", "after the big one");
  const fs::path folder = dir.path() / "dest";
  fs::create_directories(folder);
  m.send_and_accept(m.host, root, folder);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m.run_until([&] {
    const auto& in = transfer_of(m.op, kHostId).batch.incoming_batch;
    return in && in->item_file && in->item_file->received > 0;
  }));
  // The network stops mid-item, so the cancel meets an item that is surely unfinished.
  network.cut(true);
  m.pump(m.op);
  ASSERT_TRUE(m.op.command("cancel h"));
  EXPECT_TRUE(printed(m.op, "BATCH CANCELED"));
  EXPECT_EQ(files::batch_status_text(transfer_of(m.op, kHostId)), "묶음 전송이 거절되거나 취소되었습니다.");
  EXPECT_FALSE(fs::exists(folder / "big" / "data.bin"));
  EXPECT_FALSE(fs::exists(folder / "big" / "later.txt"));
  expect_no_leftovers(folder);
  network.cut(false);
  ASSERT_TRUE(m.run_until([&] { return printed(m.host, "BATCH CANCELED"); }));
  EXPECT_FALSE(files::transfer_busy(transfer_of(m.host, kOperatorId)));
  expect_no_leftovers(folder);
}

// A manifest from a peer that tries to leave the chosen folder: the receiving session reports it
// ("파일: ..."), shows it, cancels towards the sender, and nothing can be accepted or written.
TEST(BatchSessionTest, AHostileManifestIsRefusedByTheReceivingSession) {
  BatchMeeting m;
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  TempDir dir;
  const auto before = tree_of(dir.path());
  const ChannelHandle channel = find_participant(m.host.s(), kOperatorId)->link->files_channel;
  ASSERT_TRUE(channel);
  channel->send_text(R"({"type":"batch-list","id":"0123456789abcdef0123456789abcdef","start":0,"last":false,)"
                     R"("items":[{"path":"ok.txt","size":1,"directory":false}]})");
  channel->send_text(R"({"type":"batch-list","id":"0123456789abcdef0123456789abcdef","start":1,"last":true,)"
                     R"("items":[{"path":"../../outside.txt","size":1,"directory":false}]})");
  ASSERT_TRUE(m.run_until([&] { return printed(m.op, "BATCH CANCELED"); }));
  EXPECT_TRUE(printed_error(m.op, "파일: 사용할 수 없는 파일 이름입니다. .."));
  EXPECT_EQ(m.op.s().status, "파일 전송 오류 · 사용할 수 없는 파일 이름입니다. ..");
  EXPECT_FALSE(files::batch_present(transfer_of(m.op, kHostId).batch));
  EXPECT_EQ(tree_of(dir.path()), before);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "outside.txt"));
}

}  // namespace
}  // namespace qb::call
