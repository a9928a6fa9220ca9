// The signaling writer over the real WinHTTP WebSocket client, against a local peer.
#include <gtest/gtest.h>

#include "main/signaling_socket_win.h"
#include "main/signaling_writer.h"
#include "support/websocket_peer_win.h"

namespace qb::main {
namespace {

using namespace std::chrono_literals;

// Opens an unencrypted WebSocket to the peer on the loopback address. The result can be null, so
// callers assert on it before using it.
std::shared_ptr<SignalingSocket> connect_to(const qb::test::LocalWebSocketPeer& peer, const std::string& path,
                                            const std::vector<SecretString>& headers = {}) {
  WebSocketTarget target;
  target.secure = false;
  target.host = "127.0.0.1";
  target.port = peer.port();
  target.path_and_query = path;
  auto upgrade = SignalingSocket::open(target, headers, 12s);
  // ASSERT_EQ works only in functions returning void, so this records the failure and goes on.
  // Status 101 is HTTP's Switching Protocols, the answer that completes a WebSocket upgrade.
  EXPECT_EQ(upgrade.http_status, 101u);
  return upgrade.socket;
}

TEST(SignalingWriterWinTest, DeliversSortedKeyJsonAsTextMessagesInQueueOrder) {
  qb::test::LocalWebSocketPeer peer;
  auto socket = connect_to(peer, "/v1/host?stable=1", {SecretString("Authorization: Bearer abc")});
  ASSERT_TRUE(socket);
  const std::string head = peer.request_head(5s);
  // The query string has to reach the request line unchanged, and the extra header has to arrive
  // as it was given.
  EXPECT_NE(head.find("GET /v1/host?stable=1 HTTP/1.1"), std::string::npos) << head;
  EXPECT_NE(head.find("Authorization: Bearer abc"), std::string::npos) << head;

  Runtime rt(2);
  // The socket is passed as a parameter and not captured: a coroutine keeps its parameters in its
  // own frame, while captures stay in the lambda object.
  rt.block_on([](std::shared_ptr<SignalingSocket> socket) -> Task<> {
    auto [tx, rx] = new_signaling_queue();
    tx.try_send(nlohmann::json{{"type", "heartbeat"}, {"n", 3}});
    tx.try_send(nlohmann::json{{"type", "approve"}, {"to", "7f"}});
    tx.try_send(nlohmann::json{{"type", "메모"}, {"b", {{"z", 1}, {"a", 2}}}});
    tx.reset();
    SignalingHalves halves = split_signaling_socket(socket);
    co_await pump_signaling_writes(halves.writing, std::move(rx));
  }(socket));

  const auto messages = peer.wait_for_messages(3, 10s);
  EXPECT_EQ(messages, (std::vector<std::string>{R"({"n":3,"type":"heartbeat"})", R"({"to":"7f","type":"approve"})",
                                                 R"({"b":{"a":2,"z":1},"type":"메모"})"}));
  // The writer closed its half after the queue drained.
  EXPECT_TRUE(peer.wait_for_close(10s));
}

TEST(SignalingWriterWinTest, AServerThatStopsReadingMakesTheWriterGiveUpAtTheDeadline) {
  qb::test::LocalWebSocketPeer peer(4096);
  auto socket = connect_to(peer, "/v1/host");
  ASSERT_TRUE(socket);
  peer.request_head(5s);
  peer.stop_reading();

  Runtime rt(2);
  rt.block_on([](std::shared_ptr<SignalingSocket> socket) -> Task<> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = new_signaling_queue();
    // Nobody reads: a receive in progress alongside a stalled send trips an assertion in Wine's
    // WinHTTP.
    std::shared_ptr<SignalingWriteHalf> half = std::make_shared<WinHttpWriteHalf>(socket);
    // The writer runs as its own task, so this coroutine can go on filling the queue while a send
    // hangs. The one-second limit is what should end it.
    auto writer = spawn_task(ex, pump_signaling_writes(half, std::move(rx), 1s));
    // Keep the queue topped up with large messages until the connection's buffers are full
    // and the writer gives up; bounded in volume and time.
    const std::string big(128 * 1024, 'x');
    std::size_t queued_bytes = 0;
    const auto start = Clock::now();
    // Stops when the writer has ended, after 256 MiB of accepted padding (2048 messages of 128
    // KiB), or after 60 seconds.
    while (!writer.finished() && queued_bytes < (256u << 20) && Clock::now() - start < 60s) {
      if (tx.try_send(nlohmann::json{{"pad", big}, {"type", "filler"}}) == SendStatus::Ok) {
        queued_bytes += big.size();
      } else {
        // A refused add is not counted. Sleeping suspends this coroutine, so the writer can make
        // progress and finished() is looked at again soon.
        co_await sleep_for(5ms);
      }
    }
    // The loop may have ended on volume or time with the last send still hanging, so the join
    // leaves room for the one-second deadline to pass.
    EXPECT_TRUE(co_await writer.join_for(5s)) << "the writer must end after a stalled send";
    EXPECT_EQ(tx.try_send(nlohmann::json{{"type", "late"}}), SendStatus::Closed);
  }(socket));
}

}  // namespace
}  // namespace qb::main

namespace qb::main {
namespace {

// The peer sends both frames before the first receive, so this checks that the text is not lost to
// the close behind it. No Runtime is needed, because receive() is called directly and hands back
// its message.
TEST(SignalingSocketWinTest, ReceivesTextThenThePeersClose) {
  qb::test::LocalWebSocketPeer peer;
  auto socket = connect_to(peer, "/v1/join/12345678");
  ASSERT_TRUE(socket);
  peer.request_head(5s);
  peer.send_text(R"({"code":"auth-failed","type":"error"})");
  peer.send_close(1000);
  const WebSocketMessage first = socket->receive();
  EXPECT_EQ(first.kind, WebSocketMessage::Kind::Text);
  EXPECT_EQ(first.data, R"({"code":"auth-failed","type":"error"})");
  const WebSocketMessage second = socket->receive();
  EXPECT_EQ(second.kind, WebSocketMessage::Kind::Close);
  // 1000 is the WebSocket protocol's code for a normal closure.
  EXPECT_EQ(second.close_status, 1000);
}

}  // namespace
}  // namespace qb::main
