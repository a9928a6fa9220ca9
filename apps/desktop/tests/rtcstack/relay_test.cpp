// Relayed connections through a local TURN server (coturn on 127.0.0.1, started by the test):
// ICE server entries with credentials, the relay-only policy, and the relay candidate types
// the selected pair reports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "rtcstack/test_peer.h"
#include "support/test_support.h"

extern char** environ;

namespace qb::rtcstack_test {
namespace {

// A port number on 127.0.0.1 that is free for UDP and TCP right now.
int free_port() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(udp);
      continue;
    }
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    bool tcp_free = bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(tcp);
    close(udp);
    if (tcp_free) return ntohs(addr.sin_port);
  }
  throw std::runtime_error("no free port on 127.0.0.1");
}

// Whether a STUN binding request to 127.0.0.1:port is answered within 200 ms.
bool answers_stun(int port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  timeval timeout{0, 200000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  // Binding request: type 1, no attributes, the magic cookie and a transaction id.
  unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 'q', 'b', 'r', 't',
                               'c', 's', 't', 'a', 'c', 'k', '0', '1'};
  sendto(s, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  unsigned char reply[512];
  ssize_t n = recv(s, reply, sizeof reply, 0);
  close(s);
  return n >= 20 && reply[0] == 0x01 && reply[1] == 0x01;
}

// coturn on 127.0.0.1 with one long-term user, stopped (by its pid) when the object goes.
class TurnServer {
 public:
  static constexpr const char* kUser = "qb";
  static constexpr const char* kPassword = "relay-secret";

  TurnServer() {
    // Another process may take the port between the check and the server's bind: then the
    // server never answers, and a fresh port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = free_port();
      start();
      if (eventually([&] { return answers_stun(port_); }, 10s)) return;
      stop();
    }
    throw std::runtime_error("turnserver did not come up");
  }
  ~TurnServer() { stop(); }
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }

 private:
  void start() {
    std::string dir = dir_.path().string();
    std::vector<std::string> args = {
        "turnserver", "-n", "--no-cli", "--no-tls", "--no-dtls", "--listening-ip=127.0.0.1",
        "--relay-ip=127.0.0.1", "--listening-port=" + std::to_string(port_), "--allow-loopback-peers",
        "--lt-cred-mech", std::string("--user=") + kUser + ":" + kPassword, "--realm=quillbeam.test",
        "--simple-log", "--log-file=" + dir + "/turn.log", "--pidfile=" + dir + "/turn.pid",
        "--userdb=" + dir + "/turn.sqlite"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "turnserver", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start turnserver: " + std::string(strerror(rc)));
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = 0;
    }
  }

  test::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = 0;
};

// A peer whose configuration names the TURN server.
struct RelayedPeer : TestPeer {
  RelayedPeer(const std::string& url, const std::string& password, bool relay_only)
      : TestPeer(Options{.relay_only = relay_only}, {ServerEntry{{url}, TurnServer::kUser, password}}) {}
};

TEST(RtcstackRelay, RelayOnlyPeersConnectThroughTheTurnServer) {
  TurnServer turn;
  ChannelSink host_sink;
  RelayedPeer host(turn.url(), TurnServer::kPassword, true);
  RelayedPeer op(turn.url(), TurnServer::kPassword, true);
  Handle channel = make_channel(host, "input-v1");
  host_sink.install(channel.get());

  std::string offer = host.offer();
  auto offered = candidates_of(offer);
  ASSERT_FALSE(offered.empty()) << offer;
  for (const auto& c : offered) {
    EXPECT_EQ("relay", c.type);
    EXPECT_EQ("127.0.0.1", c.address);
  }
  host.accept(op.answer(offer));
  ASSERT_TRUE(host.wait_connected());
  ASSERT_TRUE(op.wait_connected());

  Error e;
  rtcstack_candidate_pair pair{};
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_selected_candidate_pair(host.pc.get(), &pair, e)) << e.text();
  EXPECT_EQ(RTCSTACK_CANDIDATE_RELAY, pair.local.type);
  // The remote end's relayed address, possibly first learned from its checks (peer reflexive).
  EXPECT_TRUE(pair.remote.type == RTCSTACK_CANDIDATE_RELAY || pair.remote.type == RTCSTACK_CANDIDATE_PRFLX)
      << pair.remote.type;

  ChannelSink* op_sink = announced(op, "input-v1");
  ASSERT_NE(nullptr, op_sink);
  send(channel.get(), "over the relay", true);
  ASSERT_TRUE(op_sink->wait([&] { return op_sink->messages.size() == 1; }));
  EXPECT_EQ("over the relay", op_sink->messages[0].data);
}

TEST(RtcstackRelay, WrongCredentialsGatherNoRelayCandidate) {
  TurnServer turn;
  RelayedPeer peer(turn.url(), "not-the-password", true);
  Handle channel = make_channel(peer, "input-v1");
  std::string offer = peer.offer();
  EXPECT_TRUE(candidates_of(offer).empty()) << offer;
}

TEST(RtcstackRelay, DefaultPolicyOffersHostAndRelayCandidates) {
  TurnServer turn;
  RelayedPeer peer(turn.url(), TurnServer::kPassword, false);
  Handle channel = make_channel(peer, "input-v1");
  std::set<std::string> types;
  for (const auto& c : candidates_of(peer.offer())) {
    types.insert(c.type);
    EXPECT_EQ("127.0.0.1", c.address);
  }
  EXPECT_TRUE(types.count("host"));
  EXPECT_TRUE(types.count("relay"));
}

}  // namespace
}  // namespace qb::rtcstack_test
