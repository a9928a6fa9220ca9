// The real quillbeam-signal executable as a child process: configuration file and flags,
// hash-password, reload on SIGHUP and a clean stop on SIGTERM and SIGINT.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "crypto.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

// Runs the built server binary as a child process and judges it from outside: by exit code, by its
// captured output and log file, and by HTTP and WebSocket traffic to the port it announces.
// RunningExe writes the config, starts the child and returns only once the listening line has
// appeared, so a test can use the port and origin at once. Port 0 in the config lets the system
// pick a free port. Each test declares its TempDir before the child, so the directory outlives the
// process that uses it.
json config_json(const std::vector<Account>& accounts) {
  json list = json::array();
  for (const auto& a : accounts) list.push_back(account_record(a.email, a.name, a.salt, a.key));
  return json{{"listen", "127.0.0.1:0"}, {"accounts", list}, {"log_file", "signal.log"}, {"log_stderr", false}};
}

struct RunningExe {
  RunningExe(const std::filesystem::path& dir, const json& config, std::vector<std::string> extra = {})
      : out(dir / "server.out"), err(dir / "server.err") {
    qb::test::write_file(dir / "config.json", config.dump(2));
    std::vector<std::string> args{"--config", (dir / "config.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    child = std::make_unique<Child>(QB_SIGNAL_EXE, args, out, err);
    // With port 0 in the config, this line is the only place the test learns the real port from.
    auto line = wait_for_line(out, "listening on port", 30s);
    // A gtest ASSERT cannot be used in a constructor, so a failed start throws and carries the
    // child's stderr with it.
    if (!line) throw std::runtime_error("no listening line; stderr: " + qb::test::read_file(err));
    // "quillbeam-signal listening on port <port> origin <origin>"
    std::istringstream words(line->substr(line->find("port ")));
    // The stream starts at "port ", so the reads yield "port", the number, "origin" and the
    // origin; word only swallows the two labels.
    std::string word;
    words >> word >> port >> word >> origin;
  }
  std::filesystem::path out;
  std::filesystem::path err;
  std::unique_ptr<Child> child;
  std::uint16_t port = 0;
  std::string origin;
};

TEST(Executable, ServesFromItsConfigAndStopsCleanlyOnSigterm) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    qb::test::TempDir dir;
    RunningExe exe(dir.path(), config_json({make_account(kAgentEmail, kAgentName, kAgentPassword)}));
    // With no public_origin set, the origin is built from the listen address and the port really
    // bound, not the configured 0.
    EXPECT_EQ(exe.origin, "ws://127.0.0.1:" + std::to_string(exe.port));
    ClientLoop loop;
    std::string token = login_token(exe.port);
    unsigned status = 0;
    auto host = WsClient::open(loop, exe.port, "/v1/host?name=EXE", {}, &status);
    ASSERT_EQ(status, 101u);
    json joined = host->next();
    auto op = WsClient::open(loop, exe.port, "/v1/join/" + joined.at("code").get<std::string>(), with_bearer(token),
                             &status);
    ASSERT_EQ(status, 101u);
    EXPECT_EQ(host->next().at("type"), "request");
    // Reads the operator's own first message to get the id to approve, which also leaves "ready"
    // as the next one for the check below.
    host->send({{"type", "approve"}, {"to", op->next().at("id")}});
    EXPECT_EQ(op->next().at("type"), "ready");

    // Both sockets are still open here, so the server has to close them with 1001 (going away)
    // before it exits with 0.
    exe.child->signal(sig);
    EXPECT_EQ(host->closed_with(), 1001u);
    EXPECT_EQ(op->closed_with(), 1001u);
    EXPECT_EQ(exe.child->wait(10s), 0) << qb::test::read_file(exe.err);
    // Read only after the process has ended, so that the last event is already in the file.
    std::string log = qb::test::read_file(dir.path() / "signal.log");
    EXPECT_NE(log.find(" stopped"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos);
  }
}

TEST(Executable, HashPasswordPrintsARecordThatLogsIn) {
  qb::test::TempDir dir;
  Child hash(QB_SIGNAL_EXE, {"hash-password", "--email", " Kim@Example.KR ", "--name", "김 상담원"},
             dir.path() / "hash.out", dir.path() / "hash.err", "s3cret pass 비밀\n");
  ASSERT_EQ(hash.wait(60s), 0) << qb::test::read_file(dir.path() / "hash.err");
  json record = json::parse(qb::test::read_file(dir.path() / "hash.out"));
  EXPECT_EQ(record.at("email"), "kim@example.kr");
  EXPECT_EQ(record.at("name"), "김 상담원");
  Bytes salt;
  Bytes key;
  ASSERT_TRUE(from_hex(record.at("salt_hex").get<std::string>(), salt));
  ASSERT_TRUE(from_hex(record.at("key_hex").get<std::string>(), key));
  EXPECT_EQ(salt.size(), 16u);
  // Deriving the key again from the printed salt, without the newline, proves that the line end is
  // not taken as part of the password.
  EXPECT_EQ(key, pbkdf2_sha256("s3cret pass 비밀", salt, 600000, 32));
  // The password is nowhere in the output.
  EXPECT_EQ(qb::test::read_file(dir.path() / "hash.out").find("s3cret"), std::string::npos);

  // The printed record is used unchanged as an account entry, so the command's output format must
  // stay what the config reader accepts.
  json config{{"listen", "127.0.0.1:0"}, {"accounts", json::array({record})}, {"log_stderr", false}};
  RunningExe exe(dir.path(), config);
  EXPECT_EQ(post_form(exe.port, "/v1/auth/login", "email=kim%40example.kr&password=s3cret+pass+" +
                                                       form_encode("비밀")).status,
            200u);
  // Leaving out the last word of the password must fail, so the non-ASCII part counts too.
  EXPECT_EQ(post_form(exe.port, "/v1/auth/login", "email=kim%40example.kr&password=s3cret+pass").status, 401u);

  // A bare newline as password input, with no email or name given, ends in exit code 1.
  Child empty(QB_SIGNAL_EXE, {"hash-password"}, dir.path() / "empty.out", dir.path() / "empty.err", "\n");
  EXPECT_EQ(empty.wait(30s), 1);
}

TEST(Executable, SighupReloadsAccounts) {
  qb::test::TempDir dir;
  json config = config_json({make_account(kAgentEmail, kAgentName, kAgentPassword)});
  RunningExe exe(dir.path(), config);
  // Refused before the reload, so the later 200 can only come from the new account.
  EXPECT_EQ(post_form(exe.port, "/v1/auth/login", "email=new%40example.kr&password=new-pw").status, 401u);
  Account added = make_account("new@example.kr", "New", "new-pw");
  config["accounts"].push_back(account_record(added.email, added.name, added.salt, added.key));
  qb::test::write_file(dir.path() / "config.json", config.dump());
  exe.child->signal(SIGHUP);
  // The signal returns before the reload is done, so the test waits for the log line. The count is
  // 2: the original agent plus the added account.
  ASSERT_TRUE(wait_for_line(dir.path() / "signal.log", " reload accounts=2", 10s));
  EXPECT_EQ(post_form(exe.port, "/v1/auth/login", "email=new%40example.kr&password=new-pw").status, 200u);

  // A broken file is refused and the accounts stay as they were.
  qb::test::write_file(dir.path() / "config.json", "{\"accounts\": [");
  exe.child->signal(SIGHUP);
  // The refusal shows up on stderr even though log_stderr is false in this config.
  ASSERT_TRUE(wait_for_line(exe.err, "reload refused", 10s)) << qb::test::read_file(exe.err);
  EXPECT_EQ(post_form(exe.port, "/v1/auth/login", "email=new%40example.kr&password=new-pw").status, 200u);
  exe.child->signal(SIGTERM);
  EXPECT_EQ(exe.child->wait(10s), 0);
}

TEST(Executable, FlagsOverrideTheFile) {
  qb::test::TempDir dir;
  json config = config_json({});
  config["listen"] = "127.0.0.1:1";  // a port this process may not even bind; the flag wins
  // Both flags replace what the server would otherwise use: the port from the file and the origin
  // derived from the listen address.
  RunningExe exe(dir.path(), config, {"--listen", "127.0.0.1:0", "--public-origin", "wss://signal.example.kr"});
  EXPECT_EQ(exe.origin, "wss://signal.example.kr");
  EXPECT_NE(exe.port, 1);
  exe.child->signal(SIGTERM);
  EXPECT_EQ(exe.child->wait(10s), 0);
}

TEST(Executable, RefusesBadSettings) {
  struct Case {
    const char* name;
    json config;
    std::vector<std::string> flags;
    int exit_code;
    std::string message;
  };
  // Exit code 1 goes with settings rejected from the file and 2 with a faulty command line. Each
  // message is a fragment that must appear on stderr.
  const Case cases[] = {
      {"unknown key", json{{"listen", "127.0.0.1:0"}, {"listne", 1}}, {}, 1, "\"listne\" is not a known setting"},
      {"public address without tls", json{{"listen", "0.0.0.0:0"}, {"public_origin", "wss://x.example"}}, {}, 1,
       "loopback"},
      {"bad flag", json{{"listen", "127.0.0.1:0"}}, {"--frobnicate"}, 2, "unknown argument --frobnicate"},
      {"half of tls", json{{"listen", "127.0.0.1:0"}}, {"--tls-cert", "c.pem"}, 2, "--tls-cert and --tls-key"},
      {"long approval", json{{"listen", "127.0.0.1:0"}, {"approval_ms", 120000}}, {}, 1, "approval_ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qb::test::TempDir dir;
    qb::test::write_file(dir.path() / "config.json", c.config.dump());
    std::vector<std::string> args{"--config", (dir.path() / "config.json").string()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Child child(QB_SIGNAL_EXE, args, dir.path() / "out", dir.path() / "err");
    EXPECT_EQ(child.wait(30s), c.exit_code);
    std::string err = qb::test::read_file(dir.path() / "err");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace qb::signal::test
