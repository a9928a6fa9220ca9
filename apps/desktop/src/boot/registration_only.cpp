/*
 * Keeps one boot registration alive and lets operators prove that they know the device password.
 * serve_registration waits on stop, the keep-alive tick and incoming frames together, and passes
 * text frames to a RegistrationExchange whose replies it sends in order. The exchange needs a
 * "joined" message first, because the host id becomes part of what a proof covers; a request then
 * yields a challenge, and a proof uses it up. Challenges and recent failures live in that
 * exchange, so they start empty with each call of serve_registration.
 */
#include "boot/registration_only.h"

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/hex.h"
#include "base/json_record.h"
#include "base/json_writer.h"
#include "base/signaling_url.h"
#include "profile/password_proof.h"

namespace qb::boot {
namespace {

using nlohmann::json;

std::string addressed(std::string_view type, const std::string& to) {
  return to_json_text(json{{"to", to}, {"type", type}});
}

// A time later than now is not old, and the limit itself counts: with an age of 30 seconds, an
// entry expires at exactly 30.
bool older_than(Clock::time_point at, Clock::time_point now, Clock::duration age) {
  return at <= now && now - at >= age;
}

// The operator id: a JSON string of 1 to 64 bytes.
std::optional<std::string> operator_id(const json& m) {
  auto it = m.find("id");
  if (it == m.end() || !it->is_string()) return std::nullopt;
  const auto& id = it->get_ref<const std::string&>();
  if (id.empty() || id.size() > 64) return std::nullopt;
  return id;
}

}  // namespace

Url registration_url(const Enrollment& enrollment, const std::optional<std::string>& computer_name) {
  Url url = validate_signaling_url(enrollment.server);
  url.set_path(std::string(kBootHostPath));
  url.set_form_query({{"auth", "password"}, {"name", computer_name ? *computer_name : std::string(kDefaultBootHostName)}});
  return url;
}

SecretString registration_authorization(const Enrollment& enrollment) {
  // Checked before the header is assembled: a carriage return or line feed in the credential would
  // break the header line.
  for (char c : enrollment.credential.view()) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b < 0x7f))) throw Error("잘못된 인증 헤더입니다.");
  }
  constexpr std::string_view kPrefix = "Authorization: Bearer ";
  SecretBuffer<char> text;
  text.append(kPrefix.data(), kPrefix.size());
  text.append(enrollment.credential.view().data(), enrollment.credential.view().size());
  return SecretString(std::string_view(text.data(), text.size()));
}

RegistrationExchange::RegistrationExchange(const profile::Password& verifier, RandomSource random)
    : verifier_(verifier), random_(std::move(random)) {}

std::vector<std::string> RegistrationExchange::on_text(std::string_view text, Clock::time_point now) {
  const json m = parse_json_value(text);
  if (!m.is_object()) return {};
  auto type_it = m.find("type");
  const std::string type = type_it != m.end() && type_it->is_string() ? type_it->get<std::string>() : std::string();
  if (type == "joined") {
    auto id = m.find("id");
    // A "joined" without a string id clears the host id, and requests are then refused until
    // another one supplies it.
    host_id_ = id != m.end() && id->is_string() ? id->get<std::string>() : std::string();
  }
  const std::optional<std::string> id = operator_id(m);
  if (!id) return {};
  // Lapsed entries are removed before the limits are tested, so they no longer take up a place.
  // This happens only when a message with a usable id arrives, as no timer does it.
  std::erase_if(pending_, [now](const auto& entry) { return older_than(entry.second.sent, now, kChallengeLifetime); });
  std::erase_if(failed_, [now](Clock::time_point at) { return older_than(at, now, kFailedProofWindow); });
  if (type == "request") {
    auto password = m.find("password");
    return on_request(*id, password != m.end() && password->is_boolean() && password->get<bool>(), now);
  }
  if (type == "proof") {
    auto proof = m.find("proof");
    return on_proof(*id, proof != m.end() ? *proof : json(), now);
  }
  // The operator's open challenge is dropped and its place freed; recorded failures stay.
  if (type == "left") pending_.erase(*id);
  return {};
}

std::vector<std::string> RegistrationExchange::on_request(const std::string& id, bool password, Clock::time_point now) {
  // A refusal here is not recorded as a failed proof. With three challenges open, an operator who
  // already holds one is refused as well.
  if (host_id_.empty() || !password || pending_.size() >= kPendingChallengeLimit || failed_.size() >= kFailedProofLimit) {
    return {addressed("auth-failed", id)};
  }
  std::array<std::uint8_t, 32> bytes = random_();
  const std::string nonce = to_hex(bytes);
  secure_zero(bytes.data(), bytes.size());
  // A repeated request from the same operator replaces the earlier challenge, so only the newest
  // nonce can be answered.
  pending_[id] = Pending{profile::proof_message(host_id_, id, nonce), now};
  return {to_json_text(json{{"nonce", nonce}, {"salt", to_hex(verifier_.salt)}, {"to", id}, {"type", "challenge"}})};
}

std::vector<std::string> RegistrationExchange::on_proof(const std::string& id, const json& proof, Clock::time_point now) {
  std::optional<std::vector<std::uint8_t>> bytes;
  // A proof is 64 hex digits for 32 bytes. Anything else leaves bytes empty and goes on to count
  // as a failed proof.
  if (proof.is_string() && proof.get_ref<const std::string&>().size() == 64) {
    try {
      bytes = from_hex(proof.get_ref<const std::string&>());
    } catch (const Error&) {
    }
  }
  std::optional<Pending> pending;
  if (auto it = pending_.find(id); it != pending_.end()) {
    pending = std::move(it->second);
    // Removed before the proof is checked, so a challenge can be answered once, whether the answer
    // is right or wrong.
    pending_.erase(it);
  }
  // With five recent failures even a correct proof is refused, and such a refusal is not recorded,
  // so trying again does not lengthen the block. Failures at 0, 10, 20, 30 and 40 seconds block
  // until 60, when the first one expires.
  const bool verified = bytes && pending && failed_.size() < kFailedProofLimit &&
                        profile::verify_proof(&verifier_, text_bytes(pending->message), *bytes);
  if (!verified && failed_.size() < kFailedProofLimit) failed_.push_back(now);
  return {addressed(verified ? "boot-authenticated" : "auth-failed", id)};
}

namespace {

// A send under its 5-second limit.
Task<> timed_send(const RegistrationClock& clock, Task<> send) {
  // Index 1 means that the timer finished first; the error then ends the registration instead of
  // leaving the loop stuck on a stalled send.
  auto first = co_await (std::move(send) || clock.sleep_until(clock.now() + kSendLimit));
  if (first.index() == 1) throw Error(std::string(kSendLapsed));
}

}  // namespace

Task<> serve_registration(RegistrationConnection& connection, const Enrollment& enrollment, StopReceiver stop,
                          RegistrationClock clock, RegistrationExchange::RandomSource random) {
  // The exchange keeps a reference to this verifier, so the enrollment must stay alive until the
  // task ends.
  RegistrationExchange exchange(enrollment.verifier, std::move(random));
  Interval keep_alive(clock.now(), kKeepAlivePeriod);
  // The schedule's first tick is due at once; the first Ping goes a period later.
  keep_alive.take(clock.now());
  bool awaiting_pong = false;
  for (;;) {
    auto first = co_await (stop.wait_for_change() || clock.sleep_until(keep_alive.next()) || connection.frames().recv());
    if (first.index() == 0) co_return;
    if (first.index() == 1) {
      keep_alive.take(clock.now());
      // A Ping sent at 60 seconds must have its Pong by the tick at 120; otherwise the connection
      // is taken as dead.
      if (awaiting_pong) throw Error(std::string(kKeepAliveLapsed));
      co_await timed_send(clock, connection.send_ping());
      awaiting_pong = true;
      continue;
    }
    std::optional<RegistrationFrame> frame = std::move(std::get<2>(first));
    // An empty result means the queue has closed, which is a normal end.
    if (!frame) co_return;
    using Kind = RegistrationFrame::Kind;
    // Tested ahead of the switch, so an oversized binary frame also ends the run although smaller
    // ones are ignored.
    if ((frame->kind == Kind::text || frame->kind == Kind::binary) && frame->data.size() > kRegistrationMessageLimit) {
      throw Error("서버에서 받은 메시지가 너무 깁니다.");
    }
    switch (frame->kind) {
      case Kind::close: co_return;
      case Kind::failed: throw Error(std::move(frame->data));
      case Kind::pong: awaiting_pong = false; break;
      case Kind::ping: co_await timed_send(clock, connection.send_pong(std::move(frame->data))); break;
      case Kind::binary: break;
      case Kind::text:
        for (std::string& reply : exchange.on_text(frame->data, clock.now())) {
          // Replies are awaited one by one, which keeps their order and gives each its own time
          // limit.
          co_await timed_send(clock, connection.send_text(std::move(reply)));
        }
        break;
    }
  }
}

}  // namespace qb::boot
