/*
 * Turns the JSON settings file into a ServerConfig and refuses whatever it does not recognise.
 * load_config_file reads and parses the text, and parse_config checks the top-level keys, fills
 * the struct and hands nested parts to parse_accounts, parse_enrollments and parse_ice. The
 * helpers take a value together with its dotted name, so that the exception from bad points at the
 * exact setting. A missing optional setting leaves the struct's default in place. The first error
 * ends the parse, so a half-filled configuration is never returned.
 */
#include "config.h"

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include "identity.h"

namespace qb::signal {

namespace {

using nlohmann::json;

// Callers rely on this not returning: after a check such as "if (!v) bad(...)" they dereference
// the pointer without another test.
[[noreturn]] void bad(const std::string& key, const std::string& why) {
  throw std::invalid_argument("config: \"" + key + "\" " + why);
}

// A misspelt key stops the load instead of silently leaving a default in force. Nested keys are
// reported with their path: "crt" inside "tls" becomes "tls.crt".
void only_keys(const json& object, const std::string& where, std::initializer_list<const char*> keys) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) bad(where.empty() ? it.key() : where + "." + it.key(), "is not a known setting");
  }
}

// The pointer leads into the object and lives only as long as it does. A key present with a JSON
// null is not absent: it yields a non-null pointer and then fails the caller's type check.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_of(const json& value, const std::string& key) {
  if (!value.is_string()) bad(key, "must be a text");
  return value.get<std::string>();
}

unsigned positive(const json& object, const char* key, const std::string& where, unsigned fallback,
                  unsigned max = std::numeric_limits<unsigned>::max()) {
  const json* v = member(object, key);
  if (!v) return fallback;
  std::string name = where.empty() ? key : where + "." + key;
  // The JSON library stores non-negative integers as unsigned, so -1, 1.5 and "5" all fail here.
  if (!v->is_number_unsigned()) bad(name, "must be a positive integer");
  // The value is read in 64 bits so that 4294967296 is refused by the range check instead of
  // wrapping to 0.
  auto n = v->get<std::uint64_t>();
  if (n == 0 || n > max) bad(name, "must be between 1 and " + std::to_string(max));
  return static_cast<unsigned>(n);
}

std::vector<std::string> texts_of(const json& value, const std::string& key) {
  if (!value.is_array()) bad(key, "must be an array of texts");
  std::vector<std::string> out;
  for (const auto& item : value) out.push_back(text_of(item, key + "[]"));
  return out;
}

Bytes hex_field(const json& object, const char* key, const std::string& where, std::size_t min_len,
                std::size_t max_len) {
  const json* v = member(object, key);
  std::string name = where + "." + key;
  if (!v) bad(name, "is required");
  Bytes out;
  // The type test comes first because get would throw the library's own exception on a non-text.
  // The limits count decoded bytes, so a minimum of 16 means 32 digits.
  if (!v->is_string() || !from_hex(v->get<std::string>(), out) || out.size() < min_len || out.size() > max_len) {
    bad(name, "must be hexadecimal of " + std::to_string(min_len) + " to " + std::to_string(max_len) + " bytes");
  }
  return out;
}

std::filesystem::path file_of(const json& value, const std::string& key, const std::filesystem::path& base) {
  std::filesystem::path p = text_of(value, key);
  if (p.empty()) bad(key, "must not be empty");
  // Relative names are joined to the base: "certs/a.pem" with base "/etc/qb" gives
  // "/etc/qb/certs/a.pem".
  return p.is_absolute() ? p : base / p;
}

std::vector<Account> parse_accounts(const json& value) {
  if (!value.is_array()) bad("accounts", "must be an array");
  std::vector<Account> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json& entry = value[i];
    // Entries are numbered from zero, so an error in the third account names "accounts[2]".
    std::string where = "accounts[" + std::to_string(i) + "]";
    if (!entry.is_object()) bad(where, "must be an object");
    only_keys(entry, where, {"email", "name", "salt_hex", "key_hex", "suspended"});
    Account a;
    const json* email = member(entry, "email");
    if (!email) bad(where + ".email", "is required");
    // Normalising comes before the duplicate check, so spellings that differ only in ASCII case or
    // outer blanks count as the same address. A text of blanks becomes empty and is refused below.
    a.email = normalize_email(text_of(*email, where + ".email"));
    if (a.email.empty() || a.email.size() > 254) bad(where + ".email", "must hold an address");
    if (!seen.insert(a.email).second) bad(where + ".email", "appears twice");
    if (const json* name = member(entry, "name")) a.name = text_of(*name, where + ".name");
    // The name travels in join requests that the installed host reads with a 16 KiB limit.
    if (a.name.size() > 256) bad(where + ".name", "must be at most 256 bytes");
    a.salt = hex_field(entry, "salt_hex", where, 16, 64);
    // Equal limits demand exactly 32 bytes, the length of the derived key in an account record.
    a.key = hex_field(entry, "key_hex", where, 32, 32);
    if (const json* s = member(entry, "suspended")) {
      if (!s->is_boolean()) bad(where + ".suspended", "must be true or false");
      a.suspended = s->get<bool>();
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<Enrollment> parse_enrollments(const json& value) {
  if (!value.is_array()) bad("enrollments", "must be an array");
  std::vector<Enrollment> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json& entry = value[i];
    std::string where = "enrollments[" + std::to_string(i) + "]";
    if (!entry.is_object()) bad(where, "must be an object");
    only_keys(entry, where, {"pc_id", "name"});
    Enrollment e;
    const json* pc = member(entry, "pc_id");
    if (!pc) bad(where + ".pc_id", "is required");
    e.pc_id = text_of(*pc, where + ".pc_id");
    if (!is_pc_id(e.pc_id)) bad(where + ".pc_id", "must be \"D-\" and 24 lower-case hexadecimal digits");
    // The id is compared as written; the format check above has already ruled out other spellings.
    if (!seen.insert(e.pc_id).second) bad(where + ".pc_id", "appears twice");
    if (const json* name = member(entry, "name")) e.name = text_of(*name, where + ".name");
    out.push_back(std::move(e));
  }
  return out;
}

IceSettings parse_ice(const json& value) {
  if (!value.is_object()) bad("ice", "must be an object");
  only_keys(value, "ice", {"stun", "turn"});
  // An empty "ice" object still yields a set value with no servers, whereas a missing one leaves
  // c.ice unset.
  IceSettings ice;
  if (const json* stun = member(value, "stun")) ice.stun = texts_of(*stun, "ice.stun");
  if (const json* turn = member(value, "turn")) {
    if (!turn->is_object()) bad("ice.turn", "must be an object");
    only_keys(*turn, "ice.turn", {"urls", "secret", "ttl_s"});
    TurnSettings t;
    const json* urls = member(*turn, "urls");
    if (!urls) bad("ice.turn.urls", "is required");
    t.urls = texts_of(*urls, "ice.turn.urls");
    if (t.urls.empty()) bad("ice.turn.urls", "must list at least one address");
    if (const json* secret = member(*turn, "secret")) {
      std::string s = text_of(*secret, "ice.turn.secret");
      // An empty secret counts as none given, so the optional stays unset.
      if (!s.empty()) t.secret = std::move(s);
    }
    t.ttl_s = positive(*turn, "ttl_s", "ice.turn", t.ttl_s);
    ice.turn = std::move(t);
  }
  return ice;
}

}  // namespace

std::string normalize_email(std::string_view email) {
  std::size_t b = email.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  std::size_t e = email.find_last_not_of(" \t\r\n\v\f");
  // The end index is inclusive, hence the + 1: with b = 1 and e = 3 the result has three
  // characters.
  std::string out(email.substr(b, e - b + 1));
  for (char& c : out) {
    // Only ASCII letters change, independent of the locale; the bytes of UTF-8 characters pass
    // through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only an address literal can pass. A name such as "localhost" fails to parse and gives false,
// since no lookup is made.
bool is_loopback_host(const std::string& host) {
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(host, ec);
  return !ec && addr.is_loopback();
}

ListenAddress parse_listen_address(const std::string& text) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    // For "[::1]:0" the bracket closes at 4, so the host is the three characters from 1 and the
    // port starts at 6. The size test keeps text[close + 1] in range when nothing follows the
    // bracket.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw std::invalid_argument("listen address \"" + text + "\" must be [IPv6]:port");
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("listen address \"" + text + "\" needs a port");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // The parser below takes only IP literals, so this one name is translated beforehand.
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (ec) throw std::invalid_argument("listen address \"" + text + "\" needs an IP address");
  // The order matters: once the length and digit tests have passed, stoul sees one to five digits
  // and cannot throw. 99999 then fails the range test, while port 0 is accepted.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535) {
    throw std::invalid_argument("listen address \"" + text + "\" has a bad port");
  }
  return {host, static_cast<std::uint16_t>(std::stoul(port))};
}

ServerConfig parse_config(const json& root, const std::filesystem::path& base_dir) {
  if (!root.is_object()) throw std::invalid_argument("config: the file must hold a JSON object");
  // A new setting must be added to this list as well as read below, or files that use it are
  // refused.
  only_keys(root, "",
            {"listen", "public_origin", "tls", "accounts", "token_ttl_s", "enrollments", "ice", "invite_ms",
             "approval_ms", "max_operators", "max_message_bytes", "login_max_failures", "login_window_s",
             "max_parallel_logins", "renew_interval_ms", "idle_timeout_ms", "rate_limit_per_s",
             "rate_limit_seconds", "max_pending_joins", "max_connections", "max_queued_bytes", "log_file",
             "log_stderr"});
  ServerConfig c;
  if (const json* v = member(root, "listen")) {
    try {
      c.listen = parse_listen_address(text_of(*v, "listen"));
    } catch (const std::invalid_argument& e) {
      bad("listen", e.what());
    }
  }
  if (const json* v = member(root, "public_origin")) c.public_origin = text_of(*v, "public_origin");
  if (const json* v = member(root, "tls")) {
    if (!v->is_object()) bad("tls", "must be an object {cert, key}");
    only_keys(*v, "tls", {"cert", "key"});
    const json* cert = member(*v, "cert");
    const json* key = member(*v, "key");
    if (!cert || !key) bad("tls", "needs both cert and key");
    // Both files are required together, so c.tls is either unset or complete.
    c.tls = TlsFiles{file_of(*cert, "tls.cert", base_dir), file_of(*key, "tls.key", base_dir)};
  }
  if (const json* v = member(root, "accounts")) c.accounts = parse_accounts(*v);
  // Each call passes the field's current value as the fallback, so the defaults live only in
  // ServerConfig. A fallback is returned without the range check.
  c.token_ttl_s = positive(root, "token_ttl_s", "", c.token_ttl_s);
  if (const json* v = member(root, "enrollments")) c.enrollments = parse_enrollments(*v);
  if (const json* v = member(root, "ice")) c.ice = parse_ice(*v);
  // Clients cut longer lifetimes to these, so a longer server value would show them a wrong clock.
  c.invite_ms = positive(root, "invite_ms", "", c.invite_ms, 600000);
  c.approval_ms = positive(root, "approval_ms", "", c.approval_ms, 90000);
  c.max_operators = positive(root, "max_operators", "", c.max_operators, 64);
  // Clients refuse incoming messages over 128 KiB.
  c.max_message_bytes = positive(root, "max_message_bytes", "", static_cast<unsigned>(c.max_message_bytes), 131072);
  c.login_max_failures = positive(root, "login_max_failures", "", c.login_max_failures);
  c.login_window_s = positive(root, "login_window_s", "", c.login_window_s);
  c.max_parallel_logins = positive(root, "max_parallel_logins", "", c.max_parallel_logins, 1024);
  c.renew_interval_ms = positive(root, "renew_interval_ms", "", c.renew_interval_ms);
  c.idle_timeout_ms = positive(root, "idle_timeout_ms", "", c.idle_timeout_ms);
  c.rate_limit_per_s = positive(root, "rate_limit_per_s", "", c.rate_limit_per_s);
  c.rate_limit_seconds = positive(root, "rate_limit_seconds", "", c.rate_limit_seconds);
  c.max_pending_joins = positive(root, "max_pending_joins", "", c.max_pending_joins);
  c.max_connections = positive(root, "max_connections", "", c.max_connections);
  c.max_queued_bytes = positive(root, "max_queued_bytes", "", static_cast<unsigned>(c.max_queued_bytes));
  if (const json* v = member(root, "log_file")) c.log_file = file_of(*v, "log_file", base_dir);
  if (const json* v = member(root, "log_stderr")) {
    if (!v->is_boolean()) bad("log_stderr", "must be true or false");
    c.log_stderr = v->get<bool>();
  }
  return c;
}

ServerConfig load_config_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::invalid_argument("config: cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  json root;
  try {
    root = json::parse(text.str());
  } catch (const json::parse_error& e) {
    throw std::invalid_argument("config: " + file.string() + " is not valid JSON: " + e.what());
  }
  // Relative file names follow the settings file, not the working directory. A bare file name has
  // an empty parent path, which is replaced by ".".
  return parse_config(root, file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
}

// The field names must match those parse_accounts reads. "suspended" is left out, which reads back
// as false.
json account_record(const std::string& email, const std::string& name, const Bytes& salt, const Bytes& key) {
  return json{{"email", email}, {"name", name}, {"salt_hex", to_hex(salt)}, {"key_hex", to_hex(key)}};
}

}  // namespace qb::signal
