// Single files between two live sessions over real peer connections, through the console's file
// commands: both directions verified by SHA-256, a cancel in the middle of a file, and a resume
// after the network was cut.
#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"
#include "base/hex.h"
#include "base/utf8_path.h"
#include "files/incoming_file.h"
#include "peer_meeting.h"
#include "support/test_support.h"

namespace qb::call {
namespace {

using namespace testing;
using qb::test::read_file;
using qb::test::TempDir;
using qb::test::write_file;
namespace fs = std::filesystem;

std::string sha256_hex(const std::string& bytes) { return to_hex(sha256(text_bytes(bytes))); }

// A linear congruential generator, so the same seed gives the same bytes on every run. The 32-bit
// arithmetic wraps on purpose, and the top byte is taken because the low bits of such a generator
// repeat quickly. A length of zero gives an empty string.
std::string content_of(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

// Matches a whole output line, not a part of one. Lines stay in out until a test clears them.
bool printed(const Harness& h, const std::string& line) {
  return std::find(h.out.begin(), h.out.end(), line) != h.out.end();
}

// The peer must already be a participant of the session. The result refers to live state, so
// reading it again after a pump shows progress.
files::TransferState& transfer_of(Harness& h, const char* peer) { return find_participant(h.s(), peer)->transfer; }

// The "accept" texts a session received on files-v1.
std::vector<std::string> accepts_seen(const std::vector<Seen>& seen) {
  // Arrival order is kept, so callers can compare counts and take the newest with back().
  std::vector<std::string> out;
  for (const Seen& s : seen) {
    if (s.tag == tag_of<event::ChannelMessage>() && s.is_files && s.text.find("\"accept\"") != std::string::npos) {
      out.push_back(s.text);
    }
  }
  return out;
}

// File support is switched on in the constructor because it has to be set before a test calls
// connect(). Tests that cut the line pass their own network.
struct FileMeeting : Meeting {
  explicit FileMeeting(LoopbackNetwork* net = nullptr) : Meeting(net) { prepare_files = true; }

  // `from` offers `source`; once the offer is shown on the other side, that side receives it into
  // `target`.
  void offer_and_receive(Harness& from, const fs::path& source, const fs::path& target) {
    Harness& to = other(from);
    const char* to_id = id_of(to);
    const char* from_id = id_of(from);
    // A failed ASSERT leaves only this helper, so callers check HasFatalFailure() afterwards. The
    // source path goes unquoted and the target quoted, and the first test puts spaces in both.
    ASSERT_TRUE(from.command(std::string("send ") + to_id + " " + path_to_utf8(source)));
    ASSERT_TRUE(run_until([&] { return transfer_of(to, from_id).incoming_offer != nullptr; })) << from.s().status;
    ASSERT_TRUE(to.command(std::string("receive ") + from_id + " \"" + path_to_utf8(target) + "\""));
  }
};

TEST(FileTransferSessionTest, ASingleFileTravelsBothWaysAndVerifies) {
  FileMeeting m;
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  TempDir dir;
  struct Case {
    // The sizes are 3145728, 2109497 and 0 bytes: a round size, one that is no multiple of a
    // power-of-two block, and an empty file that must still complete and verify.
    bool from_host;
    std::size_t size;
  } cases[] = {{true, 3 << 20}, {false, (2 << 20) + 12345}, {true, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_host ? "host to operator" : "operator to host");
    Harness& from = c.from_host ? m.host : m.op;
    Harness& to = m.other(from);
    // The counter changes both the seed and the file names, so a file left by an earlier case
    // cannot satisfy a later one.
    const std::string content = content_of(c.size, ++n);
    const fs::path source = dir.path() / path_from_utf8("보낼 파일 " + std::to_string(n) + ".bin");
    const fs::path target = dir.path() / path_from_utf8("받은 파일 " + std::to_string(n) + ".bin");
    write_file(source, content);
    m.offer_and_receive(from, source, target);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(printed(to, "FILE " + std::string(m.id_of(from)) + " 보낼 파일 " + std::to_string(n) + ".bin (" +
                                std::to_string(c.size) + " bytes). 저장: receive " + m.id_of(from) +
                                " 저장경로 / 거절: cancel " + m.id_of(from)));
    // Waits on the sender, which hears of the save after the receiver has made it; the receiver's
    // status and file can then be checked without more waiting.
    ASSERT_TRUE(m.run_until([&] {
      return transfer_of(from, m.id_of(to)).status_text == "상대방이 파일을 저장했습니다.";
    })) << to.s().status;
    EXPECT_EQ(transfer_of(to, m.id_of(from)).status_text, "파일을 저장했습니다.");
    EXPECT_TRUE(printed(to, "파일 저장 완료"));
    EXPECT_EQ(sha256_hex(read_file(target)), sha256_hex(content));
    // The completion line is the same in every case, so an old one would satisfy the next check.
    // Both sides are cleared because the roles swap.
    from.out.clear();
    to.out.clear();
  }
}

TEST(FileTransferSessionTest, CancelInTheMiddleLeavesNothingUnderTheFinalName) {
  LoopbackNetwork network;
  FileMeeting m(&network);
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  // Separate folders keep the source out of the receiving one, so that folder can be required to
  // be empty.
  TempDir send_dir, receive_dir;
  const std::string content = content_of(8 << 20, 3);
  const fs::path source = send_dir.path() / "big.bin";
  const fs::path target = receive_dir.path() / "big.bin";
  write_file(source, content);
  m.offer_and_receive(m.host, source, target);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m.run_until([&] {
    const files::TransferState& t = transfer_of(m.op, kHostId);
    return t.incoming_file && t.incoming_file->received > 0;
  }));
  // The network stops mid-file, so the cancel meets a transfer that is surely unfinished.
  network.cut(true);
  // Handles what was already queued before the cut, so the byte count is settled when it is
  // compared.
  m.pump(m.op);
  ASSERT_TRUE(transfer_of(m.op, kHostId).incoming_file);
  EXPECT_LT(transfer_of(m.op, kHostId).incoming_file->received, content.size());
  ASSERT_TRUE(m.op.command("cancel h"));
  // The canceling side finishes on its own: its status and the removal of its files are checked
  // while the network is still down.
  EXPECT_EQ(transfer_of(m.op, kHostId).status_text, "파일 전송을 취소했습니다.");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_empty(receive_dir.path()));  // the temporary file went too, digest or not
  // The other side can learn of the cancel only now, so the message has to outlast the cut.
  network.cut(false);
  ASSERT_TRUE(m.run_until([&] { return transfer_of(m.host, kOperatorId).status_text == "파일 전송이 취소되었습니다."; }));
  EXPECT_TRUE(printed(m.host, "파일 전송 취소"));
  EXPECT_FALSE(files::transfer_busy(transfer_of(m.host, kOperatorId)));
  EXPECT_FALSE(fs::exists(target));
}

TEST(FileTransferSessionTest, AFileCutOffResumesFromWhatArrived) {
  LoopbackNetwork network;
  FileMeeting m(&network);
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  TempDir send_dir, receive_dir;
  const std::string content = content_of(8 << 20, 4);
  const fs::path source = send_dir.path() / "big.bin";
  const fs::path target = receive_dir.path() / "big.bin";
  write_file(source, content);
  m.offer_and_receive(m.op, source, target);
  ASSERT_FALSE(HasFatalFailure());
  // Waiting for at least 1 MiB of the 8 MiB gives a resume offset clearly above zero.
  ASSERT_TRUE(m.run_until([&] {
    const files::TransferState& t = transfer_of(m.host, kOperatorId);
    return t.incoming_file && t.incoming_file->received >= (1u << 20);
  }));
  network.cut(true);
  // Without this pump, bytes still queued could be written after the count is read, and the
  // partial file would be longer than arrived.
  m.pump(m.host);
  const std::uint64_t arrived = transfer_of(m.host, kOperatorId).incoming_file->received;
  ASSERT_LT(arrived, content.size());
  // The connection is given up on both sides: what arrived stays as the partial file.
  transfer_of(m.host, kOperatorId) = files::new_transfer_state();
  // Replacing the state drops the transfer without a cancel. The difference matters: a cancel
  // deletes the temporary file, while this leaves it for the next offer.
  transfer_of(m.op, kHostId) = files::new_transfer_state();
  EXPECT_FALSE(fs::exists(target));
  // The partial file's name is derived from the target and the content's digest, so offering the
  // same bytes for the same target finds it again.
  EXPECT_EQ(fs::file_size(files::partial_file_path(target, sha256_hex(content))), arrived);

  network.cut(false);
  // The log still holds the first transfer's accept, so the resumed one must add exactly one more.
  const std::size_t accepts_before = accepts_seen(m.op_seen).size();
  m.offer_and_receive(m.op, source, target);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m.run_until([&] { return transfer_of(m.op, kHostId).status_text == "상대방이 파일을 저장했습니다."; }))
      << m.host.s().status;
  const std::vector<std::string> accepts = accepts_seen(m.op_seen);
  ASSERT_EQ(accepts.size(), accepts_before + 1);
  // The text is compared exactly, key order included. If 1048576 bytes had arrived, it would be
  // {"offset":1048576,"type":"accept"}.
  EXPECT_EQ(accepts.back(), "{\"offset\":" + std::to_string(arrived) + ",\"type\":\"accept\"}");
  // Hashing the whole file shows that the kept beginning and the resumed rest join without a gap
  // or an overlap.
  EXPECT_EQ(sha256_hex(read_file(target)), sha256_hex(content));
  // The target is the only entry left, so no partial file remains beside it.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(receive_dir.path()), fs::directory_iterator()),
            std::vector<fs::path>{target});
}

}  // namespace
}  // namespace qb::call
