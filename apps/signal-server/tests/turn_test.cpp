// The TURN credentials the server issues, tried against a real coturn on a loopback port that
// shares the secret.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "support/child.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

constexpr const char* kTurnServer = "/usr/bin/turnserver";
constexpr const char* kTurnClient = "/usr/bin/turnutils_uclient";

// A UDP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks a free one and getsockname reads it back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Released so that coturn can bind the port itself.
  close(fd);
  return ntohs(addr.sin_port);
}

// Runs one coturn process for as long as the object lives. Its configuration, logs and pid file go
// into `dir`, which must therefore outlive it.
struct Coturn {
  Coturn(const std::filesystem::path& dir, const std::string& secret) : port(free_udp_port()) {
    std::mt19937 rng(std::random_device{}());
    // Gives 40000 to 59999, so the 201 relay ports end at 60199 at the latest, below the 65535
    // limit. The random base makes a clash between runs on one machine less likely.
    unsigned relay_base = 40000 + rng() % 20000;
    qb::test::write_file(dir / "turnserver.conf",
                         "listening-ip=127.0.0.1\n"
                         "relay-ip=127.0.0.1\n"
                         "listening-port=" + std::to_string(port) + "\n"
                         "min-port=" + std::to_string(relay_base) + "\n"
                         "max-port=" + std::to_string(relay_base + 200) + "\n"
                         "use-auth-secret\n"
                         "static-auth-secret=" + secret + "\n"
                         "realm=quillbeam.test\n"
                         "no-cli\nno-tls\nno-dtls\nallow-loopback-peers\nsimple-log\n"
                         "userdb=" + (dir / "turndb").string() + "\n"
                         "pidfile=" + (dir / "turnserver.pid").string() + "\n"
                         "log-file=" + (dir / "turnserver.log").string() + "\n");
    out = dir / "turnserver.out";
    log = dir / "turnserver.log";
    // Started only once the configuration file is written, since the command line points to it.
    child = std::make_unique<Child>(kTurnServer, std::vector<std::string>{"-c", (dir / "turnserver.conf").string(),
                                                                           "--no-cli"},
                                    out, dir / "turnserver.err");
  }
  ~Coturn() {
    child->signal(SIGTERM);
    child->wait(5s);
  }
  std::uint16_t port;
  std::filesystem::path out;
  std::filesystem::path log;
  std::unique_ptr<Child> child;
};

struct Allocation {
  int exit_code;
  std::string output;
};

// Runs the coturn test client to its end and returns its exit code with all it printed. `tag`
// keeps the output files of several runs in one directory apart.
Allocation allocate(const std::filesystem::path& dir, std::uint16_t port, const std::string& username,
                    const std::string& credential, const std::string& tag) {
  std::filesystem::path out = dir / ("uclient-" + tag + ".out");
  // The client is asked for one message and one connection, enough to show whether the allocation
  // succeeds. Both output streams go to the same file.
  Child client(kTurnClient,
               {"-p", std::to_string(port), "-u", username, "-w", credential, "-n", "1", "-m", "1", "-y", "-c",
                "127.0.0.1"},
               out, out);
  auto code = client.wait(60s);
  // -1 stands for no exit code within the wait, so a client that hangs cannot pass for the success
  // value 0.
  return Allocation{code.value_or(-1), qb::test::read_file(out)};
}

TEST(Turn, IssuedCredentialAllocatesOnCoturnAndAWrongOneDoesNot) {
  // A machine without coturn fails the test here instead of skipping it.
  ASSERT_TRUE(std::filesystem::exists(kTurnServer)) << "coturn is not installed (Debian package coturn)";
  ASSERT_TRUE(std::filesystem::exists(kTurnClient)) << "turnutils_uclient is missing (Debian package coturn)";
  qb::test::TempDir dir;
  const std::string secret = "shared-" + credential_for("turn").substr(0, 16);
  // Declared after the directory, so the process is told to stop before its files are removed.
  Coturn coturn(dir.path(), secret);
  // coturn logs this once its listening and relay threads are up.
  ASSERT_TRUE(wait_for_line(coturn.log, "Total General servers", 30s)) << qb::test::read_file(coturn.out);
  std::this_thread::sleep_for(300ms);

  ServerConfig config = loopback_config();
  // The server gets the same secret coturn was started with. An accepted credential therefore
  // shows that both sides derive it in the same way.
  config.ice = IceSettings{{}, TurnSettings{{"turn:127.0.0.1:" + std::to_string(coturn.port) + "?transport=udp"},
                                            secret, 3600}};
  Harness h(config);
  Joined host = h.host();
  host.client->send({{"type", "ice"}});
  json ice = host.client->next();
  ASSERT_EQ(ice.at("servers").size(), 1u);
  std::string username = ice["servers"][0].at("username");
  std::string credential = ice["servers"][0].at("credential");
  // The username is an expiry time, a colon and the participant's id: in "1700000000:abc" the
  // colon is at 10, and the text from 11 on is "abc".
  EXPECT_EQ(username.substr(username.find(':') + 1), host.id);

  Allocation good = allocate(dir.path(), coturn.port, username, credential, "good");
  EXPECT_EQ(good.exit_code, 0) << good.output;
  EXPECT_EQ(good.output.find("Cannot complete Allocation"), std::string::npos) << good.output;

  std::string wrong = credential;
  // Swaps the first character for one that surely differs, 'A' becoming 'B' and anything else 'A',
  // and keeps the length.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  Allocation bad = allocate(dir.path(), coturn.port, username, wrong, "wrong");
  EXPECT_NE(bad.exit_code, 0) << bad.output;
  EXPECT_NE(bad.output.find("Cannot complete Allocation"), std::string::npos) << bad.output;

  // Another server's secret gives a credential of the right form that coturn still refuses.
  std::string foreign = turn_credential("other-secret", host.id, std::stoll(username)).credential;
  // stoll stopped at the colon and so passed on the same expiry time; with the same id too, the
  // secret is all that differs.
  Allocation other = allocate(dir.path(), coturn.port, username, foreign, "foreign");
  EXPECT_NE(other.exit_code, 0) << other.output;
}

}  // namespace
}  // namespace qb::signal::test
