// Operator accounts, their login tokens and the throttling of failed logins.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config.h"

namespace qb::signal {

// Milliseconds since the Unix epoch; injectable so that tests can move time.
using WallClock = std::function<std::int64_t()>;
// A monotonic instant; injectable for the same reason.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

WallClock system_wall_clock();
SteadyClock system_steady_clock();

class AccountBook {
 public:
  void replace(std::vector<Account> accounts);
  // The account with this (normalised) e-mail address, or null.
  const Account* find(std::string_view email) const;
  std::size_t size() const { return accounts_.size(); }
  std::vector<std::string> emails() const;

 private:
  std::unordered_map<std::string, Account> accounts_;
};

struct TokenGrant {
  std::string token;        // 64 lower-case hex digits
  std::int64_t expires_ms;  // ms since the epoch
};

// Live tokens, kept by their SHA-256 so that neither the tokens themselves nor lookup timing
// reveal anything.
class TokenStore {
 public:
  TokenStore(std::chrono::seconds ttl, WallClock now_ms, std::size_t per_account_limit = 32);

  TokenGrant issue(const std::string& email);
  // The e-mail address of the account the token belongs to, while it is live.
  std::optional<std::string> lookup(std::string_view token);
  // Forgets the token; unknown tokens are ignored.
  void revoke(std::string_view token);
  // Forgets every token of the account.
  void revoke_account(const std::string& email);
  std::size_t size() const { return tokens_.size(); }

 private:
  struct Entry {
    std::string email;
    std::int64_t expires_ms;
  };
  void forget(std::string hash);
  void sweep();

  std::chrono::seconds ttl_;
  WallClock now_ms_;
  std::size_t per_account_limit_;
  std::unordered_map<std::string, Entry> tokens_;
  std::unordered_map<std::string, std::deque<std::string>> by_account_;  // hashes, oldest first
  std::int64_t last_sweep_ms_ = 0;
};

// Counts failed logins per e-mail address over a sliding window; attempts still being checked
// count too, so parallel guesses cannot slip past the limit.
class LoginThrottle {
 public:
  LoginThrottle(unsigned max_failures, std::chrono::seconds window, SteadyClock now);

  // True when another attempt for this address may be checked now.
  bool allowed(const std::string& email);
  void begin(const std::string& email);
  void finish(const std::string& email, bool failed);
  std::size_t tracked() const { return entries_.size(); }

 private:
  struct Entry {
    std::deque<std::chrono::steady_clock::time_point> failures;
    unsigned in_flight = 0;
  };
  void drop_old(Entry& entry, std::chrono::steady_clock::time_point now) const;
  void sweep(std::chrono::steady_clock::time_point now);

  unsigned max_failures_;
  std::chrono::seconds window_;
  SteadyClock now_;
  std::unordered_map<std::string, Entry> entries_;
  std::chrono::steady_clock::time_point last_sweep_{};
};

}  // namespace qb::signal
