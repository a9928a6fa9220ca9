// The connect flow and its signaling connection over the real WinHTTP client, against a local
// WebSocket peer that plays the server: the incoming message limit, and closes that the server
// sees.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/error.h"
#include "main/build_flavor.h"
#include "main/connect_flow.h"
#include "call/session.h"
#include "call/session_queues.h"
#include "console/console_link.h"
#include "main/signaling_url.h"
#include "main/signaling_socket_win.h"
#include "profile/scoped_env.h"
#include "support/test_support.h"
#include "support/websocket_peer_win.h"

namespace qb::main {
namespace {

using namespace std::chrono_literals;
using qb::test::LocalWebSocketPeer;

// Runs a console host's connection as the console mode "host" does and says how it ended:
// "success", "NetworkLost", or the full text of another error.
Task<> run_host(StopReceiver stop, std::string* outcome) {
  ConnectOptions options;
  options.server = builtin_signaling_url();
  options.host = true;
  auto [session_tx, session_rx] = new_session_queue();
  try {
    co_await run_signaling_session(std::move(options), session_tx, session_rx, std::move(stop), std::nullopt,
                                   std::nullopt);
    *outcome = "success";
  } catch (const NetworkLost&) {
    *outcome = "NetworkLost";
  } catch (const Error& e) {
    *outcome = e.full();
  }
}

// The installed host's tear-down while its console client has already ended: the release that
// the link no longer takes must not keep the peers from being closed.
TEST(ConnectFlowWinTest, ATearDownWithAConsoleLinkWhoseClientEndedClosesThePeers) {
  auto [signal_tx, signal_rx] = new_signaling_queue();
  auto [session_tx, session_rx] = new_session_queue();
  auto [frame_tx, frame_rx] = new_frame_queue();
  auto [display_tx, display_rx] = make_watch(ViewerDisplay{});
  auto session = call::new_session(true, false, signal_tx, session_tx, frame_tx, false, display_tx, true);
  session->print_line = [](std::string_view) {};
  auto [frames_tx, frames_rx] = make_watch(console::ConsoleFrame{});
  auto [inputs_tx, inputs_rx] = console::make_console_input_queue();
  inputs_rx.close();
  session->console_link = console::ConsoleLink{frames_rx, inputs_tx, {}};
  session->participants["op"].approved_name = "상담원";
  session->control_holder = "op";

  Runtime rt(2);
  rt.block_on(tear_down_session(*session));
  EXPECT_TRUE(session->participants.empty());
  rt.shutdown();
}

struct HostRun {
  std::string outcome;
  bool server_saw_close = false;
};

// The server's part runs on its own thread once the host is connected: "joined" (without
// heartbeats, so the silence rule cannot end the connection), then `script`. A host that does
// not end the connection by itself is stopped, so a broken client fails the test instead of
// hanging it.
HostRun run_host_against(const std::function<void(LocalWebSocketPeer&)>& script) {
  qb::test::TempDir profile;
  qb::test::ScopedEnv profile_dir("QBM_PROFILE_DIR", profile.path().string());
  LocalWebSocketPeer peer;
  // The test programs are test-server builds, whose built-in address comes from QBM_SERVER.
  EXPECT_TRUE(is_test_server_build());
  qb::test::ScopedEnv server_address("QBM_SERVER", "ws://127.0.0.1:" + std::to_string(peer.port()));
  auto [stop_tx, stop_rx] = make_stop_signal();
  HostRun run;
  std::thread server([&] {
    if (peer.request_head(20s).empty()) return;
    peer.send_text(R"({"code":"12345678","id":"h1","type":"joined"})");
    script(peer);
    run.server_saw_close = peer.wait_for_close(60s);
    if (!run.server_saw_close) stop_tx.send(true);
  });
  Runtime rt(4);
  rt.block_on(run_host(std::move(stop_rx), &run.outcome));
  server.join();
  return run;
}

// A text message of exactly `size` bytes that the session takes without complaint.
std::string json_of_size(std::size_t size) {
  const std::string head = R"({"type":"padding","pad":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Sends `message` as frames of `piece` bytes, the last one finishing it when `finish` is set.
void send_in_pieces(LocalWebSocketPeer& peer, const std::string& message, std::size_t piece, bool finish) {
  for (std::size_t at = 0; at < message.size(); at += piece) {
    const bool last = at + piece >= message.size();
    peer.send_frame(at == 0 ? qb::test::kTextFrame : qb::test::kContinuation, message.substr(at, piece),
                    last && finish);
  }
}

TEST(ConnectFlowWinTest, IncomingMessagesOverTheLimitEndTheConnectionAsLost) {
  struct Case {
    const char* name;
    std::function<void(LocalWebSocketPeer&)> script;
    const char* outcome;
  };
  const Case cases[] = {
      {"a message of exactly the limit in one frame, then a normal close",
       [](LocalWebSocketPeer& peer) {
         peer.send_text(json_of_size(kSignalingMessageLimit));
         peer.send_close(1000);
       },
       "success"},
      {"a message of exactly the limit in 1000-byte frames, then a normal close",
       [](LocalWebSocketPeer& peer) {
         send_in_pieces(peer, json_of_size(kSignalingMessageLimit), 1000, true);
         peer.send_close(1000);
       },
       "success"},
      {"one frame of the limit and one byte", [](LocalWebSocketPeer& peer) { peer.send_text(json_of_size(kSignalingMessageLimit + 1)); },
       "NetworkLost"},
      // Never finished: a client that waited for the whole message would wait for ever.
      {"small frames adding up to more than the limit",
       [](LocalWebSocketPeer& peer) { send_in_pieces(peer, std::string(kSignalingMessageLimit + 4096, 'x'), 1024, false); },
       "NetworkLost"},
      {"a frame that announces 1 GiB and brings 256 KiB of it",
       [](LocalWebSocketPeer& peer) {
         peer.send_frame_header(qb::test::kTextFrame, std::uint64_t{1} << 30);
         peer.send_raw(std::string(256 * 1024, 'x'));
       },
       "NetworkLost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = run_host_against(c.script);
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_TRUE(run.server_saw_close) << "the host must close the connection with a close frame";
  }
}

TEST(SignalingConnectionWinTest, AConnectionReleasedAfterAFailureStillSendsWhatWasQueuedAndItsClose) {
  LocalWebSocketPeer peer;
  WebSocketTarget target;
  target.secure = false;
  target.host = "127.0.0.1";
  target.port = peer.port();
  target.path_and_query = "/v1/host";
  WebSocketUpgrade upgrade = SignalingSocket::open(target, {}, 12s);
  ASSERT_TRUE(upgrade.socket);

  Runtime rt(2);
  rt.block_on([](std::shared_ptr<SignalingSocket> socket) -> Task<> {
    auto ex = co_await asio::this_coro::executor;
    SignalingConnection connection(ex, std::move(socket));
    std::exception_ptr failure;
    try {
      // As in the flow's set-up: a message queued, then a step that fails; every handle of the
      // outgoing queue goes with the unwinding.
      SignalingSender tx = connection.take_sender();
      SignalingSender copy = tx;
      tx.try_send(nlohmann::json{{"type", "recovery-enabled"}});
      throw Error("a set-up step failed");
    } catch (...) {
      failure = std::current_exception();
    }
    co_await connection.finish_writer(2s);
    EXPECT_TRUE(connection.writer().finished());
  }(std::move(upgrade.socket)));

  EXPECT_EQ(peer.wait_for_messages(1, 10s), std::vector<std::string>{R"({"type":"recovery-enabled"})"});
  EXPECT_TRUE(peer.wait_for_close(10s));
}

}  // namespace
}  // namespace qb::main
