/*
 * Runs both ends of the device-password challenge: the host sends a nonce and its salt, the
 * operator answers with a proof made from a saved or freshly derived key, and the host checks it
 * and admits the operator. A challenge lives in the participant from issue_challenge until
 * check_proof takes it out. Both host functions share one list of failures, so the limit holds for
 * the session and not per operator.
 */
#include <utility>

#include "base/error.h"
#include "base/hex.h"
#include "base/json_message.h"
#include "base/random.h"
#include "call/messages.h"
#include "call/session_internal.h"

namespace qb::call {

void issue_challenge(Session& s, const std::string& id, std::string name) {
  const auto now = s.now();
  // Old failures leave the window before it is counted.
  prune_attempt_window(s.access.failures, now);
  // A host without a password record and one with five recent failures send the same reply, and
  // neither stores a challenge.
  if (!s.access.verifier || s.access.failures.size() >= kFailureLimit) {
    queue_signal(s, msg::auth_failed(id));
    return;
  }
  std::array<std::uint8_t, 32> nonce_bytes = random_bytes_32();
  const std::string nonce = to_hex(nonce_bytes);
  secure_zero(nonce_bytes.data(), nonce_bytes.size());
  // A newer challenge replaces one still open for this id, so only the latest nonce can be
  // answered.
  s.participants[id].challenge = Challenge{std::move(name), proof_message(s.address, id, nonce), now};
  queue_signal(s, msg::challenge(id, nonce, to_hex(s.access.verifier->salt)));
}

Task<bool> check_proof(Session& s, const std::string& id, const nlohmann::json& proof) {
  Participant* peer = find_participant(s, id);
  if (peer == nullptr || !peer->challenge) co_return true;
  // Taken out before any check, so each challenge allows one attempt; a second proof finds none
  // and is ignored without counting as a failure.
  Challenge challenge = *std::exchange(peer->challenge, std::nullopt);
  std::vector<std::uint8_t> bytes;
  if (proof.is_string()) {
    try {
      bytes = from_hex(proof.get<std::string>());
    } catch (const Error&) {
      bytes.clear();
    }
  }
  const auto now = s.now();
  prune_attempt_window(s.access.failures, now);
  // The limit is tested again because several challenges can be open at once: with four failures
  // and two open, a wrong first answer makes five and the second is refused even if right. Late
  // and refused answers are recorded as failures too.
  const bool good = proof_in_time(challenge.issued, now) && s.access.failures.size() < kFailureLimit &&
                    verify_proof(s.access.verifier ? &*s.access.verifier : nullptr, text_bytes(challenge.message), bytes);
  if (!good) {
    s.access.failures.push_back(now);
    forget_unadmitted(s, id);
    queue_signal(s, msg::auth_failed(id));
    co_return true;
  }
  if (s.console_host && !s.console_link) {
    // The boot host admits only once its desktop-service link is up; the link's own failure is
    // not reported, the operator hears that the screen provider is unavailable.
    std::optional<console::ConsoleLink> link;
    try {
      link.emplace(co_await s.screen_devices.link_desktop_service());
    } catch (const Error&) {
    }
    if (!link) {
      forget_unadmitted(s, id);
      queue_signal(s, {{"providerUnavailable", true}, {"to", id}, {"type", "boot-authenticated"}});
      co_return false;
    }
    s.monitors = console::console_monitors(*link);
    s.console_link = std::move(link);
    // The wait for the link may have outlived the participant, so the earlier pointer must not be
    // used; the link stays with the session either way.
    peer = find_participant(s, id);
    if (peer == nullptr) co_return true;
  }
  peer->password_authenticated = true;
  // answer_join_request acts only on a participant with a pending name, so the name must be put
  // back before the call.
  peer->request_name = std::move(challenge.name);
  answer_join_request(s, id, true);
  co_return true;
}

namespace {

bool hex_nonce(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

profile::Password derive_key(SecretString password, std::array<std::uint8_t, 16> salt) {
  return profile::hash_device_password(std::move(password), salt);
}

}  // namespace

Task<> answer_challenge(Session& s, const nlohmann::json& message) {
  if (s.access.typed_password.empty() && !s.access.saved_key) co_return;
  const std::string host_id = message_text(message, "id");
  const std::vector<std::uint8_t> salt_bytes = from_hex(message_text(message, "salt"));
  if (salt_bytes.size() != 16) throw Error("인증 오류");
  std::array<std::uint8_t, 16> salt{};
  std::copy(salt_bytes.begin(), salt_bytes.end(), salt.begin());
  const nlohmann::json& nonce = message.contains("nonce") ? message["nonce"] : nlohmann::json();
  if (!hex_nonce(nonce)) throw Error("인증 요청 오류");
  const std::string nonce_text = nonce.get<std::string>();

  profile::Password key;
  if (s.access.saved_key) {
    // The saved key is used up by this challenge, whether or not its salt matches.
    key = std::move(*s.access.saved_key);
    s.access.saved_key.reset();
    // A key belongs to the salt it was derived with, so a different salt from the host means the
    // saved key cannot produce a valid proof.
    if (key.salt != salt) {
      key.key.wipe();
      throw Error("고객 PC의 비밀번호가 변경되었습니다. 새 비밀번호를 입력하세요.");
    }
  } else {
    SecretString typed = std::move(s.access.typed_password);
    s.access.typed_password = SecretString();
    // A named job: GCC 12 destroys a temporary with captures in a co_await expression twice.
    auto job = [password = std::move(typed), salt]() mutable { return derive_key(std::move(password), salt); };
    key = co_await run_blocking(std::move(job));
  }
  s.password_access = true;
  // The host's address comes first and the operator's second, as in issue_challenge; swapped, the
  // two sides would cover different bytes.
  const std::string proof = make_proof(key, proof_message(host_id, s.address, nonce_text));
  try {
    queue_signal(s, msg::proof(proof));
  } catch (...) {
    key.key.wipe();
    throw;
  }
  if (s.access.remember_key) {
    // A key still waiting from an earlier proof is wiped before the new one takes its place.
    if (s.access.key_to_save) s.access.key_to_save->key.wipe();
    s.access.key_to_save = std::move(key);
  } else {
    key.key.wipe();
  }
}

}  // namespace qb::call
