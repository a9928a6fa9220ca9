/*
 * Answers operator logins and logouts, splitting a login between two executors. login() checks the
 * form, takes a slot and posts the key derivation to the pool; that job works on its own copies
 * and posts the verdict back to the io executor, where finish() frees the slot and issues the
 * token. The slot counter has no lock, so login() must be called on the io executor as well.
 * Posted jobs hold this object's address, so it must outlive them.
 */
#include "login.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <memory>

#include "crypto.h"
#include "form.h"

namespace qb::signal {

namespace {

HttpReply error_reply(unsigned status, const char* code) {
  return HttpReply{status, nlohmann::json{{"error", code}}.dump()};
}

}  // namespace

OperatorLogin::OperatorLogin(boost::asio::any_io_executor io, boost::asio::thread_pool& pool, AccountBook& accounts,
                             TokenStore& tokens, LoginThrottle& throttle, EventLog& log, std::string origin,
                             unsigned max_parallel)
    : io_(std::move(io)),
      pool_(pool),
      accounts_(accounts),
      tokens_(tokens),
      throttle_(throttle),
      log_(log),
      origin_(std::move(origin)),
      max_parallel_(max_parallel) {}

void OperatorLogin::login(std::string body, const std::string& remote, std::function<void(HttpReply)> done) {
  auto form = Form::parse(body);
  // The form holds decoded copies, so the raw body can be wiped at once, even when parsing failed.
  wipe(body);
  std::optional<std::string> email_field = form ? form->get("email") : std::nullopt;
  std::optional<std::string> password = form ? form->get("password") : std::nullopt;
  if (form) form->wipe();
  // The limits count bytes, not characters, and bound what reaches the address lookup and the
  // derivation.
  if (!email_field || !password || email_field->size() > 320 || password->size() > 1024) {
    if (password) wipe(*password);
    log_.write("login", {{"result", "malformed"}, {"remote", remote}});
    done(error_reply(400, "malformed"));
    return;
  }
  std::string email = normalize_email(*email_field);
  // Tested before the slot is taken: with max_parallel_ at 4, a fifth login during four running
  // checks gets 429.
  if (!throttle_.allowed(email) || in_flight_ >= max_parallel_) {
    wipe(*password);
    log_.write("login", {{"result", "throttled"}, {"email", email}, {"remote", remote}});
    done(error_reply(429, "throttled"));
    return;
  }

  // An unknown address costs the same derivation as a known one, so timing tells nothing.
  const Account* account = accounts_.find(email);
  // Salt and key are copied, because the account may be reloaded while the pool job runs.
  Bytes salt = account ? account->salt : random_bytes(16);
  Bytes expected = account ? account->key : random_bytes(32);
  // From here each attempt must reach finish(), which ends the throttle entry and gives back the
  // slot.
  throttle_.begin(email);
  ++in_flight_;
  // Shared so that copying or moving the handler does not duplicate the password text; the job
  // wipes this one string.
  auto secret = std::make_shared<std::string>(std::move(*password));
  boost::asio::post(pool_, [this, io = io_, secret, salt = std::move(salt), expected = std::move(expected), email,
                            remote, done = std::move(done)]() mutable {
    Bytes derived = pbkdf2_sha256(*secret, salt, kPasswordIterations, expected.size());
    wipe(*secret);
    bool matched = constant_time_equal(derived, expected);
    wipe(derived);
    wipe(expected);
    boost::asio::post(io, [this, email, matched, remote, done = std::move(done)] {
      finish(email, matched, remote, done);
    });
  });
}

void OperatorLogin::finish(const std::string& email, bool matched, const std::string& remote,
                           const std::function<void(HttpReply)>& done) {
  --in_flight_;
  // Looked up again: the accounts may have been reloaded while the check ran.
  const Account* account = accounts_.find(email);
  // A correct password is not enough: an account removed or suspended during the check is refused
  // too.
  bool ok = matched && account && !account->suspended;
  throttle_.finish(email, !ok);
  if (!ok) {
    // The log tells a suspended account apart, while the client gets the same 401 in both cases.
    log_.write("login", {{"result", account && account->suspended ? "suspended" : "refused"},
                         {"email", email},
                         {"remote", remote}});
    done(error_reply(401, "invalid_credentials"));
    return;
  }
  TokenGrant grant = tokens_.issue(email);
  nlohmann::json answer{{"email", account->email},
                        {"expires", grant.expires_ms},
                        {"name", account->name},
                        {"origin", origin_},
                        {"token", grant.token}};
  wipe(grant.token);
  // The replace handler turns invalid UTF-8, for example in an account name, into a replacement
  // character; the default one would throw. The token is wiped from the JSON object after this,
  // leaving the reply body as the copy to send.
  HttpReply reply{200, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  wipe(answer["token"].get_ref<std::string&>());
  log_.write("login", {{"result", "ok"}, {"email", email}, {"remote", remote}});
  done(std::move(reply));
}

HttpReply OperatorLogin::logout(std::string body, const std::string& remote) {
  auto form = Form::parse(body);
  wipe(body);
  std::optional<std::string> token = form ? form->get("token") : std::nullopt;
  if (form) form->wipe();
  if (!token) {
    log_.write("logout", {{"result", "malformed"}, {"remote", remote}});
    return error_reply(400, "malformed");
  }
  // The outcome is not reported, so a client cannot use logout to test whether a token exists.
  tokens_.revoke(*token);
  wipe(*token);
  log_.write("logout", {{"result", "ok"}, {"remote", remote}});
  return HttpReply{200, "{}"};
}

}  // namespace qb::signal
