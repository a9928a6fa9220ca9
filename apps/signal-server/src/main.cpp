// quillbeam-signal: runs the signaling server, or prints an account record for a password.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "crypto.h"
#include "server.h"

namespace {

using namespace qb::signal;

constexpr const char* kUsage =
    "usage: quillbeam-signal [--config FILE] [--listen ADDRESS:PORT] [--public-origin URL]\n"
    "                        [--tls-cert FILE --tls-key FILE] [--log-file FILE]\n"
    "       quillbeam-signal hash-password [--email ADDRESS] [--name NAME]   (password on standard input)\n";

// Marks mistakes on the command line: main prints the usage text and returns 2 for them, against 1
// for other errors.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads one line from standard input, without echo when it is a terminal.
std::string read_password() {
  bool tty = isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (tty) {
    // The prompt goes to standard error, so standard output carries just the account record and
    // can be redirected to a file.
    std::cerr << "password: " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The Enter key was not echoed either, so the line break is printed here.
    std::cerr << "\n";
  }
  // Input with CRLF line ends leaves a carriage return behind, which would otherwise become part
  // of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int hash_password(const std::vector<std::string>& args) {
  std::string email;
  std::string name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option in last place has no value and falls through to the error below.
    if ((args[i] == "--email" || args[i] == "--name") && i + 1 < args.size()) {
      (args[i] == "--email" ? email : name) = args[i + 1];
      ++i;
    } else {
      throw UsageError("hash-password: unknown argument " + args[i]);
    }
  }
  std::string password = read_password();
  if (password.empty()) {
    std::cerr << "hash-password: the password is empty\n";
    return 1;
  }
  Bytes salt = random_bytes(16);
  // login() derives with the same iteration constant, so changing it makes existing records stop
  // matching. The key length may differ, as login() takes it from the stored key.
  Bytes key = pbkdf2_sha256(password, salt, kPasswordIterations, 32);
  wipe(password);
  std::cout << account_record(normalize_email(email), name, salt, key).dump() << "\n";
  wipe(key);
  return 0;
}

// The file path is kept beside the merged settings because a SIGHUP reads the file again.
struct Options {
  std::optional<std::string> config_file;
  ServerConfig config;
};

// Goes through the arguments twice: the first pass finds the configuration file, the second lays
// the other options over it. Options therefore win wherever they stand: "--listen A --config F"
// still listens on A.
Options parse_options(const std::vector<std::string>& args) {
  Options o;
  // Moves the index on to the value, so the loop's own step then lands on the next option.
  auto value = [&](std::size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config") o.config_file = value(i);
  }
  if (o.config_file) o.config = load_config_file(*o.config_file);
  std::optional<std::string> cert;
  std::optional<std::string> key;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Loaded above, so just the value is skipped.
    if (a == "--config") {
      ++i;
    } else if (a == "--listen") {
      o.config.listen = parse_listen_address(value(i));
    } else if (a == "--public-origin") {
      o.config.public_origin = value(i);
    } else if (a == "--tls-cert") {
      cert = value(i);
    } else if (a == "--tls-key") {
      key = value(i);
    } else if (a == "--log-file") {
      o.config.log_file = value(i);
    } else {
      throw UsageError("unknown argument " + a);
    }
  }
  // The pair replaces the file's TLS settings as a whole, so a certificate from one source is not
  // combined with a key from the other.
  if (cert || key) {
    if (!cert || !key) throw UsageError("--tls-cert and --tls-key go together");
    o.config.tls = TlsFiles{*cert, *key};
  }
  return o;
}

// Runs the server until SIGINT or SIGTERM, with this thread doing nothing but waiting for signals.
int serve(const std::vector<std::string>& args) {
  Options options = parse_options(args);
  // The server's threads inherit this mask, so only sigwait below sees these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Must come before the server is created. Unblocked, these signals would take their default
  // action and end the process without server.stop().
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SignalServer server(options.config);
  server.start();
  std::cout << "quillbeam-signal listening on port " << server.port() << " origin " << server.public_origin()
            << std::endl;
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (received == SIGHUP) {
      // Without a configuration file there is nothing to read again, so the signal is ignored.
      if (!options.config_file) continue;
      // Caught here, because an exception reaching main would end a running server over a bad
      // file. The new settings come from the file alone, without the command-line options on top.
      try {
        server.reload(load_config_file(*options.config_file));
      } catch (const std::exception& e) {
        std::cerr << "quillbeam-signal: reload refused, keeping the old accounts: " << e.what() << std::endl;
      }
      continue;
    }
    break;
  }
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      std::cout << kUsage;
      return 0;
    }
    if (!args.empty() && args[0] == "hash-password") {
      return hash_password(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    // Without a subcommand all arguments belong to the server. UsageError is caught first below,
    // since as a std::runtime_error it would also match the general handler.
    return serve(args);
  } catch (const UsageError& e) {
    std::cerr << "quillbeam-signal: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quillbeam-signal: " << e.what() << std::endl;
    return 1;
  }
}
