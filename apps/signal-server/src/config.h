// The server's settings: a JSON file (every key optional), overridden by command-line flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "crypto.h"

namespace qb::signal {

struct Account {
  std::string email;  // trimmed, lower case
  std::string name;
  Bytes salt;
  Bytes key;  // PBKDF2-HMAC-SHA256(password, salt, 600000, 32)
  bool suspended = false;
};

struct Enrollment {
  std::string pc_id;
  std::string name;  // empty: the name the host gives
};

struct TurnSettings {
  std::vector<std::string> urls;
  std::optional<std::string> secret;
  unsigned ttl_s = 86400;
};

struct IceSettings {
  std::vector<std::string> stun;
  std::optional<TurnSettings> turn;
};

struct TlsFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

struct ListenAddress {
  std::string host;  // an IP literal, without brackets
  std::uint16_t port = 0;
};

struct ServerConfig {
  ListenAddress listen{"127.0.0.1", 8443};
  std::optional<std::string> public_origin;
  std::optional<TlsFiles> tls;
  std::vector<Account> accounts;
  unsigned token_ttl_s = 43200;
  std::vector<Enrollment> enrollments;
  std::optional<IceSettings> ice;
  unsigned invite_ms = 600000;
  unsigned approval_ms = 90000;
  unsigned max_operators = 3;
  std::size_t max_message_bytes = 131072;
  unsigned login_max_failures = 5;
  unsigned login_window_s = 300;
  unsigned max_parallel_logins = 16;
  unsigned renew_interval_ms = 10000;
  unsigned idle_timeout_ms = 60000;
  unsigned rate_limit_per_s = 50;
  unsigned rate_limit_seconds = 5;
  unsigned max_pending_joins = 8;
  unsigned max_connections = 10000;
  std::size_t max_queued_bytes = 8u << 20;
  std::optional<std::filesystem::path> log_file;
  bool log_stderr = true;
};

// The PBKDF2 iteration count of account records.
inline constexpr unsigned kPasswordIterations = 600000;

// Reads settings from a parsed JSON object; relative file names are taken from `base_dir`.
// Throws std::invalid_argument naming the offending key.
ServerConfig parse_config(const nlohmann::json& root, const std::filesystem::path& base_dir);

// Reads and parses a JSON settings file.
ServerConfig load_config_file(const std::filesystem::path& file);

// "127.0.0.1:8443", "[::1]:0": throws std::invalid_argument for anything else.
ListenAddress parse_listen_address(const std::string& text);

// True for 127.0.0.0/8 and ::1.
bool is_loopback_host(const std::string& host);

// Trims blanks and lowers ASCII letters, the form accounts are looked up by.
std::string normalize_email(std::string_view email);

// One account record as the config file keeps it, for the hash-password command.
nlohmann::json account_record(const std::string& email, const std::string& name, const Bytes& salt,
                              const Bytes& key);

}  // namespace qb::signal
