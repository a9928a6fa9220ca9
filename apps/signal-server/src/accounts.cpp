/*
 * Holds operator accounts, issued login tokens and recent login failures in memory. TokenStore
 * keeps two maps in step: token hash to account and expiry, and account to its hashes in order of
 * issue. A login attempt passes LoginThrottle as allowed, then begin, then finish, and each begin
 * needs its finish or the attempt keeps counting. Stale tokens and throttle entries are cleared
 * during ordinary calls, not by a timer. Nothing here locks, so calls on one object must not
 * overlap between threads.
 */
#include "accounts.h"

#include <algorithm>

#include "crypto.h"
#include "identity.h"

namespace qb::signal {

WallClock system_wall_clock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

SteadyClock system_steady_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

void AccountBook::replace(std::vector<Account> accounts) {
  std::unordered_map<std::string, Account> next;
  for (auto& a : accounts) {
    // The address is copied first because the account holding it is moved in the same emplace
    // call. If an address occurs twice, emplace keeps the first account.
    std::string email = a.email;
    next.emplace(std::move(email), std::move(a));
  }
  // The outgoing keys are overwritten before the assignment releases their memory.
  for (auto& [email, a] : accounts_) wipe(a.key);
  accounts_ = std::move(next);
}

// The pointer leads into the map and goes stale at the next replace.
const Account* AccountBook::find(std::string_view email) const {
  auto it = accounts_.find(std::string(email));
  return it == accounts_.end() ? nullptr : &it->second;
}

std::vector<std::string> AccountBook::emails() const {
  std::vector<std::string> out;
  out.reserve(accounts_.size());
  for (const auto& [email, account] : accounts_) out.push_back(email);
  return out;
}

TokenStore::TokenStore(std::chrono::seconds ttl, WallClock now_ms, std::size_t per_account_limit)
    : ttl_(ttl), now_ms_(std::move(now_ms)), per_account_limit_(per_account_limit) {}

TokenGrant TokenStore::issue(const std::string& email) {
  sweep();
  TokenGrant grant{random_token(), now_ms_() + std::chrono::duration_cast<std::chrono::milliseconds>(ttl_).count()};
  std::string hash = sha256_hex(grant.token);
  tokens_[hash] = Entry{email, grant.expires_ms};
  auto& list = by_account_[email];
  list.push_back(hash);
  // With a limit of 32, the 33rd token pushes out the oldest. It has to leave both maps, or a
  // dropped token would still be found by lookup.
  while (list.size() > per_account_limit_) {
    std::string oldest = list.front();
    list.pop_front();
    tokens_.erase(oldest);
  }
  return grant;
}

std::optional<std::string> TokenStore::lookup(std::string_view token) {
  if (!is_lower_hex64(token)) return std::nullopt;
  auto it = tokens_.find(sha256_hex(token));
  if (it == tokens_.end()) return std::nullopt;
  // Expiry is inclusive: a token with expires_ms 5000 is already dead at 5000.
  if (now_ms_() >= it->second.expires_ms) {
    forget(it->first);
    return std::nullopt;
  }
  return it->second.email;
}

void TokenStore::revoke(std::string_view token) {
  if (!is_lower_hex64(token)) return;
  forget(sha256_hex(token));
}

void TokenStore::revoke_account(const std::string& email) {
  auto it = by_account_.find(email);
  if (it == by_account_.end()) return;
  for (const auto& hash : it->second) tokens_.erase(hash);
  by_account_.erase(it);
}

// The hash is taken by value because lookup passes a key that lives inside tokens_. A reference
// would dangle after the erase, yet the hash is still needed to clean the account's list.
void TokenStore::forget(std::string hash) {
  auto it = tokens_.find(hash);
  if (it == tokens_.end()) return;
  std::string email = it->second.email;
  tokens_.erase(it);
  auto list = by_account_.find(email);
  if (list == by_account_.end()) return;
  auto& hashes = list->second;
  hashes.erase(std::remove(hashes.begin(), hashes.end(), hash), hashes.end());
  if (hashes.empty()) by_account_.erase(list);
}

void TokenStore::sweep() {
  std::int64_t now = now_ms_();
  // The full scan runs at most once a minute. Between scans, lookup still refuses expired tokens
  // itself.
  if (now - last_sweep_ms_ < 60000) return;
  last_sweep_ms_ = now;
  // Hashes are collected first because forget erases from tokens_, which would break the
  // iteration.
  std::vector<std::string> expired;
  for (const auto& [hash, entry] : tokens_) {
    if (now >= entry.expires_ms) expired.push_back(hash);
  }
  for (const auto& hash : expired) forget(hash);
}

LoginThrottle::LoginThrottle(unsigned max_failures, std::chrono::seconds window, SteadyClock now)
    : max_failures_(max_failures), window_(window), now_(std::move(now)) {}

// Failures are appended in time order, so the old ones are all at the front. One aged exactly the
// window length is dropped.
void LoginThrottle::drop_old(Entry& entry, std::chrono::steady_clock::time_point now) const {
  while (!entry.failures.empty() && now - entry.failures.front() >= window_) entry.failures.pop_front();
}

bool LoginThrottle::allowed(const std::string& email) {
  auto now = now_();
  sweep(now);
  auto it = entries_.find(email);
  if (it == entries_.end()) return true;
  drop_old(it->second, now);
  // With a limit of 5, three failures and two attempts in flight already refuse the next one.
  return it->second.failures.size() + it->second.in_flight < max_failures_;
}

void LoginThrottle::begin(const std::string& email) { ++entries_[email].in_flight; }

// A success adds no failure but does not clear earlier ones; they leave only by ageing out of the
// window.
void LoginThrottle::finish(const std::string& email, bool failed) {
  auto it = entries_.find(email);
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  if (entry.in_flight > 0) --entry.in_flight;
  auto now = now_();
  if (failed) entry.failures.push_back(now);
  drop_old(entry, now);
  if (entry.failures.empty() && entry.in_flight == 0) entries_.erase(it);
}

void LoginThrottle::sweep(std::chrono::steady_clock::time_point now) {
  // This scan removes addresses that are never tried again, which allowed and finish would not
  // reach.
  if (now - last_sweep_ < window_) return;
  last_sweep_ = now;
  for (auto it = entries_.begin(); it != entries_.end();) {
    drop_old(it->second, now);
    if (it->second.failures.empty() && it->second.in_flight == 0) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qb::signal
