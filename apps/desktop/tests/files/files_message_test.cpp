// The single-file engine against a real files-v1 channel: the order of its rules, its limits and
// replies, and a reception on disk that resumes from a partial file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/file_sender.h"
#include "files/file_transfer.h"
#include "files/files_protocol.h"
#include "files_channel_pair.h"
#include "files_test_support.h"

namespace qb::files {
namespace {

using namespace test;
using nlohmann::json;

// A view without ownership: the string must outlive the engine call. deliver meets this by
// blocking until the handler is done.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class FilesMessageTest : public ::testing::Test {
 protected:
  FilesMessageTest() {
    console.print_line = [this](std::string_view line) { out.emplace_back(line); };
    console.print_error = [this](std::string_view line) { err.emplace_back(line); };
    console.wake = wakes.hook();
  }

  // Hands one message to the engine; the error's message, or "" when it passed.
  std::string deliver(const std::string& message, bool is_text = true) {
    try {
      // Blocks until the handler returns, and its exception surfaces here on the test's thread.
      // Jobs and send tasks that the handler started may still be running afterwards, hence
      // wakes.wait_for and pair.wait_for_text in the tests.
      pair.rt.block_on(handle_files_message(state, "peer7", pair.channel, is_text, bytes_of(message), console));
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  }
  // Takes over the result of a finished job, as the session does after a wake-up. Until this has
  // run, the state still counts as preparing.
  void prepare() { pair.rt.block_on(await_transfer_preparation(state, pair.channel)); }
  // A fresh state offers `source`: the picker job runs and the offer goes out.
  void offer_afresh(const fs::path& source) {
    // A state with a transfer under way refuses to start another, so each round begins with a new
    // one.
    state = new_transfer_state();
    start_outgoing_transfer(state, {source}, std::nullopt, console);
    // Wakes counts from the start of the test, so the number to wait for is the total of jobs so
    // far, not 1 each time.
    wakes.wait_for(++jobs);
    prepare();
    // Takes the offer off the far end, so that a later wait_for_text returns only what the accept
    // brought about.
    pair.drain();
  }
  int jobs = 0;

  ChannelPair pair;
  TransferState state = new_transfer_state();
  Wakes wakes;
  TransferConsole console;
  std::vector<std::string> out, err;
};

// An offer whose text is exactly `length` bytes long, padded in its name.
std::string offer_of_length(std::size_t length) {
  json m{{"type", "offer"}, {"size", 1}, {"name", ""}};
  // The empty name is already counted, and each 'n' adds exactly one byte: the bare text has 35
  // bytes, so a length of 2048 takes 2013 of them. A length below the bare size would wrap around.
  const std::size_t bare = m.dump().size();
  m["name"] = std::string(length - bare, 'n');
  return m.dump();
}

TEST_F(FilesMessageTest, CapabilityIsAnsweredUnlessItIsTheAnswer) {
  EXPECT_EQ(deliver(R"({"type":"batch-cap","fileClipboard":1})"), "");
  // Only "ack":true marks an answer. It gets no reply, or two peers would answer each other
  // forever; "ack":false still counts as a question, so three messages give two answers.
  EXPECT_EQ(deliver(R"({"type":"batch-cap","ack":true,"fileClipboard":1})"), "");
  EXPECT_EQ(deliver(R"({"type":"batch-cap","ack":false})"), "");
  EXPECT_TRUE(state.batch_capable);
  const Received answer = text(R"({"type":"batch-cap","ack":true,"fileClipboard":1})");
  EXPECT_EQ(pair.drain(), (std::vector<Received>{answer, answer}));
}

TEST_F(FilesMessageTest, LimitsAndMalformedMessages) {
  // Rows sit just past a limit where there is one: 2048 bytes fail here while 2047 pass in the
  // next test, and 268435457 is one more than the largest size accepted there. An empty error
  // means that the message passes or is ignored.
  struct Case {
    std::string message;
    bool is_text;
    std::string error;
  } cases[] = {
      {std::string(16385, ' '), true, "파일 메시지가 너무 큽니다."},
      {"not json", true, "파일 메시지를 읽을 수 없습니다."},
      {offer_of_length(2048), true, "파일 메시지가 너무 큽니다."},
      // Batch messages may be long: a page of 9000 bytes reaches the batch receiver.
      {json{{"type", "batch-list"},
            {"id", std::string(32, 'a')},
            {"start", 0},
            {"items", json::array({json{{"path", std::string(9000, 'x')}, {"size", 1}, {"directory", false}}})}}
           .dump(),
       true, ""},
      {R"({"type":"offer","size":268435457})", true, "파일 크기 오류"},
      {R"({"type":"offer","size":-1})", true, "파일 크기 오류"},
      {R"({"type":"offer","size":1.5})", true, "파일 크기 오류"},
      {R"({"type":"offer","size":"12"})", true, "파일 크기 오류"},
      {R"({"type":"offer"})", true, "파일 크기 오류"},
      {R"({"type":"offer","size":1,"sha256":"abc"})", true, "파일 해시 오류"},
      {R"({"type":"offer","size":1,"sha256":7})", true, "파일 해시 오류"},
      {json{{"type", "offer"}, {"size", 1}, {"sha256", std::string(63, 'a')}}.dump(), true, "파일 해시 오류"},
      {std::string(16385, 'b'), false, ""},  // no incoming file: dropped
      {R"({"type":"saved"})", true, ""},      // no send task: ignored
      {R"({"type":"accept","offset":0})", true, ""},  // nothing offered: ignored
      {R"({"type":"finish"})", true, ""},
      {R"({"type":"something-new"})", true, ""},
      {R"([1,2,3])", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 80));
    // A new state for each row, so that no row depends on what an earlier one left behind.
    state = new_transfer_state();
    EXPECT_EQ(deliver(c.message, c.is_text), c.error);
    EXPECT_FALSE(state.incoming_offer);
  }
  // Drained once for all rows: neither the refused nor the ignored messages may send the peer
  // anything.
  EXPECT_EQ(pair.drain(), std::vector<Received>{});
}

TEST_F(FilesMessageTest, OffersAreTakenOnceAndRefusedWhilePreparing) {
  EXPECT_EQ(deliver(offer_of_length(2047)), "");
  ASSERT_TRUE(state.incoming_offer);
  state = new_transfer_state();
  const std::string digest(64, 'A');
  EXPECT_EQ(deliver(json{{"type", "offer"}, {"size", 268435456}, {"name", "a\x01\x1f" "b\u0085\u007f c"}, {"sha256", digest}}.dump()), "");
  ASSERT_TRUE(state.incoming_offer);
  const auto first = state.incoming_offer;
  EXPECT_EQ(first->name, "ab c");
  EXPECT_EQ(first->size, 268435456u);
  // The digest is stored in lower case, whatever case the peer used.
  EXPECT_EQ(first->sha256, std::string(64, 'a'));
  // The first line comes from the 2047-byte offer, whose 2012-character name is cut to 128.
  EXPECT_EQ(out, (std::vector<std::string>{
                     "FILE peer7 " + std::string(128, 'n') + " (1 bytes). 저장: receive peer7 저장경로 / 거절: cancel peer7",
                     "FILE peer7 ab c (268435456 bytes). 저장: receive peer7 저장경로 / 거절: cancel peer7"}));
  // A second offer while the first waits changes nothing and gets no answer.
  EXPECT_EQ(deliver(R"({"type":"offer","size":3,"name":"other"})"), "");
  EXPECT_EQ(state.incoming_offer, first);
  EXPECT_TRUE(pair.drain().empty());

  // A long name keeps its first 128 characters.
  state = new_transfer_state();
  std::string long_name;
  for (int i = 0; i < 130; ++i) long_name += "가";
  EXPECT_EQ(deliver(json{{"type", "offer"}, {"size", 1}, {"name", long_name}}.dump()), "");
  // The cut counts characters, not bytes: each "가" takes three bytes in UTF-8, so 384 of the 390
  // bytes remain and no character is split.
  EXPECT_EQ(state.incoming_offer->name, long_name.substr(0, 128 * 3));
  EXPECT_FALSE(state.incoming_offer->sha256);

  // While a preparation job runs, an offer is answered with a cancel.
  TempDir dir;
  // A waiting offer would make the next one be ignored silently, so it has to go before a new one
  // can be taken.
  state.incoming_offer.reset();
  EXPECT_EQ(deliver(R"({"type":"offer","size":4,"name":"x"})"), "");
  // Consumes the offer and starts the job. No prepare() follows, so the state counts as preparing
  // for the rest of the test.
  receive_offered_file(state, dir.path() / "x", console);
  EXPECT_EQ(deliver(R"({"type":"offer","size":4,"name":"y"})"), "");
  EXPECT_EQ(pair.drain(), (std::vector<Received>{text(R"({"type":"cancel"})")}));
  // By now no offer is waiting either, yet the message is about the preparation: that check comes
  // before the one for a missing offer.
  EXPECT_EQ(message_of([&] { receive_offered_file(state, dir.path() / "y", console); }), "파일 준비 중입니다.");
}

TEST_F(FilesMessageTest, AReceptionResumesFromItsPartialFileAndVerifies) {
  TempDir dir;
  const std::string content = pattern_bytes(100000);
  const std::string digest = sha256_hex(content);
  const fs::path target = dir.path() / utf8("받은 파일.bin");
  // The partial file's path depends on both target and digest, so only an offer with this same
  // digest finds these 40000 bytes.
  write_file(partial_file_path(target, digest), content.substr(0, 40000));

  EXPECT_EQ(message_of([&] { receive_offered_file(state, target, console); }), "수신 요청이 없습니다.");
  EXPECT_EQ(deliver(json{{"type", "offer"}, {"size", content.size()}, {"name", "받은 파일.bin"}, {"sha256", digest}}.dump()), "");
  receive_offered_file(state, target, console);
  EXPECT_FALSE(state.incoming_offer);  // consumed
  EXPECT_EQ(batch_status_text(state), "파일 준비 중 · 목록과 파일 무결성 확인");
  wakes.wait_for(1);
  prepare();
  ASSERT_TRUE(state.incoming_file);
  // The JSON library writes object keys in sorted order, which puts "offset" before "type".
  EXPECT_EQ(pair.drain(), (std::vector<Received>{text(R"({"offset":40000,"type":"accept"})")}));

  // Chunks beyond the limits fail; the rest arrive.
  EXPECT_EQ(deliver(std::string(16385, 'x'), false), "전송 크기 오류");
  std::size_t at = 40000;
  while (at < content.size()) {
    // The remaining 60000 bytes go out as three chunks of 16384 and a last one of 10848.
    const std::size_t n = std::min<std::size_t>(16384, content.size() - at);
    ASSERT_EQ(deliver(content.substr(at, n), false), "");
    at += n;
  }
  // The size is reached, so even a single further byte is refused. The reception survives both
  // refusals, since the finish below still succeeds.
  EXPECT_EQ(deliver("z", false), "전송 크기 오류");
  EXPECT_EQ(deliver(R"({"type":"finish"})"), "");
  EXPECT_FALSE(state.incoming_file);
  EXPECT_EQ(read_file(target), content);
  // The partial file is gone: only the target is left in the folder.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"받은 파일.bin"}));
  EXPECT_EQ(state.status_text, "파일을 저장했습니다.");
  EXPECT_EQ(out.back(), "파일 저장 완료");
  // The refused chunks sent the peer nothing. Cancelling after an error is up to the caller, and
  // deliver only reports the message.
  EXPECT_EQ(pair.drain(), (std::vector<Received>{text(R"({"type":"saved"})")}));
}

TEST_F(FilesMessageTest, ACancelDuringAReceptionDeletesItEvenWithADigest) {
  TempDir dir;
  const std::string content = pattern_bytes(50000);
  const fs::path target = dir.path() / "x.bin";
  EXPECT_EQ(deliver(json{{"type", "offer"}, {"size", content.size()}, {"name", "x.bin"}, {"sha256", sha256_hex(content)}}.dump()), "");
  receive_offered_file(state, target, console);
  wakes.wait_for(1);
  prepare();
  ASSERT_EQ(deliver(content.substr(0, 16384), false), "");
  // An explicit cancel discards the 16384 bytes although the digest would allow resuming. Merely
  // losing the state, as in the next test, keeps them.
  EXPECT_EQ(deliver(R"({"type":"cancel"})"), "");
  EXPECT_FALSE(state.incoming_file);
  EXPECT_EQ(state.status_text, "파일 전송이 취소되었습니다.");
  EXPECT_EQ(out.back(), "파일 전송 취소");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(FilesMessageTest, AnInterruptedReceptionWithADigestIsKeptForTheNextOffer) {
  TempDir dir;
  const std::string content = pattern_bytes(50000);
  const std::string digest = sha256_hex(content);
  const fs::path target = dir.path() / "x.bin";
  EXPECT_EQ(deliver(json{{"type", "offer"}, {"size", content.size()}, {"name", "x.bin"}, {"sha256", digest}}.dump()), "");
  receive_offered_file(state, target, console);
  wakes.wait_for(1);
  prepare();
  ASSERT_EQ(deliver(content.substr(0, 16384), false), "");
  // Assigning destroys the old state together with its open reception, which is what happens when
  // a connection goes away.
  state = new_transfer_state();  // the connection ended
  EXPECT_EQ(read_file(partial_file_path(target, digest)), content.substr(0, 16384));
}

TEST_F(FilesMessageTest, TheSenderStreamsFromTheAcceptedOffset) {
  TempDir dir;
  const std::string content = pattern_bytes(40000);
  const fs::path source = dir.path() / "보낼.bin";
  write_file(source, content);
  start_outgoing_transfer(state, {source}, std::nullopt, console);
  // The picker job of the first call is still uncollected, and that alone is enough to refuse a
  // second transfer.
  EXPECT_EQ(message_of([&] { start_outgoing_transfer(state, {source}, std::nullopt, console); }),
            "다른 전송이 진행 중입니다.");
  wakes.wait_for(++jobs);
  prepare();
  ASSERT_TRUE(state.prepared_file);
  EXPECT_EQ(batch_status_text(state), "보낼.bin  ·  상대방의 수락 대기");
  EXPECT_EQ(pair.drain(), (std::vector<Received>{text(offer_message("보낼.bin", content.size(), sha256_hex(content)))}));

  // An offset beyond the size drops the offer without a word to the peer.
  EXPECT_EQ(deliver(R"({"type":"accept","offset":40001})"), "이어받기 위치 오류");
  EXPECT_FALSE(state.prepared_file);
  EXPECT_TRUE(pair.drain().empty());

  offer_afresh(source);
  EXPECT_EQ(deliver(R"({"type":"accept","offset":20000})"), "");
  // The data is sent by a task that may outlive deliver, so the test waits for the closing message
  // instead of draining.
  std::vector<Received> got = pair.wait_for_text(R"({"type":"finish"})");
  // Two chunks and the finish: 16384 bytes from 20000 up to 36384, then the last 3616.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Received{false, content.substr(20000, 16384)}));
  EXPECT_EQ(got[1], (Received{false, content.substr(36384)}));
  EXPECT_EQ(deliver(R"({"type":"saved"})"), "");
  EXPECT_EQ(state.status_text, "상대방이 파일을 저장했습니다.");
  EXPECT_FALSE(state.send_progress);

  // Accepting at the end sends no data, only the finish.
  offer_afresh(source);
  // An offset equal to the size is still valid: the receiver already has everything and only needs
  // the finish to verify it.
  EXPECT_EQ(deliver(R"({"type":"accept","offset":40000})"), "");
  EXPECT_EQ(pair.wait_for_text(R"({"type":"finish"})"), (std::vector<Received>{text(R"({"type":"finish"})")}));

  // A file that shrank after its offer ends the send with a cancel.
  offer_afresh(source);
  // The offer still promises 40000 bytes. The first chunk of 16384 can be read, but the second
  // finds only 13616 and fails as a whole, so no short chunk goes out before the cancel.
  fs::resize_file(source, 30000);
  EXPECT_EQ(deliver(R"({"type":"accept","offset":0})"), "");
  std::vector<Received> shrunk = pair.wait_for_text(R"({"type":"cancel"})");
  ASSERT_EQ(shrunk.size(), 2u);
  EXPECT_EQ(shrunk[0], (Received{false, content.substr(0, 16384)}));
  EXPECT_EQ(err, (std::vector<std::string>{"파일 전송 실패: unexpected end of file"}));
}

TEST_F(FilesMessageTest, ThePickerRefusesWhatIsNoPlainFileForAPeerWithoutBatches) {
  TempDir dir;
  write_file(dir.path() / "a", "a");
  write_file(dir.path() / "b", "b");
  fs::create_directory(dir.path() / "folder");
  std::atomic<bool> cancel{false};
  const std::string update = "상대방 앱을 묶음 전송 지원 버전으로 업데이트하세요.";
  EXPECT_EQ(message_of([&] { pick_send_items_blocking({{dir.path() / "folder"}, std::nullopt, false}, cancel); }), update);
  EXPECT_EQ(message_of([&] { pick_send_items_blocking({{dir.path() / "a", dir.path() / "b"}, std::nullopt, false}, cancel); }),
            update);
  // A missing path gets the same answer as a folder: whatever is not one plain file would need a
  // batch, which this peer does not support.
  EXPECT_EQ(message_of([&] { pick_send_items_blocking({{dir.path() / "missing"}, std::nullopt, false}, cancel); }), update);
  // The clipboard forces a batch even for one file.
  EXPECT_EQ(message_of([&] { pick_send_items_blocking({{dir.path() / "a"}, json::object(), false}, cancel); }), update);
  fs::create_symlink(dir.path() / "a", dir.path() / "link");
  // The link points to a plain file that would be accepted by itself, so the link is judged and
  // not its target.
  EXPECT_EQ(message_of([&] { pick_send_items_blocking({{dir.path() / "link"}, std::nullopt, false}, cancel); }), update);
  // The same plain file without clipboard data needs no batch, so the flag is the only reason left
  // to fail.
  cancel = true;
  EXPECT_EQ(message_of([&] { pick_send_items_blocking({{dir.path() / "a"}, std::nullopt, false}, cancel); }), "파일 준비 취소");
}

}  // namespace
}  // namespace qb::files
