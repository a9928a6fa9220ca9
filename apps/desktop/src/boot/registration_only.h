// The boot registration without a screen: one WebSocket connection at "/v1/boot-host" that keeps
// the PC registered, answers operators' password requests with a challenge, checks their proofs
// against the enrollment's verifier and tells the server "boot-authenticated" or "auth-failed".
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime.h"
#include "base/url.h"
#include "boot/enrollment.h"

namespace qb::boot {

inline constexpr std::string_view kBootHostPath = "/v1/boot-host";
// The largest incoming message and frame.
inline constexpr std::size_t kRegistrationMessageLimit = 16384;
inline constexpr std::chrono::seconds kKeepAlivePeriod{60};
inline constexpr std::chrono::seconds kSendLimit{5};
inline constexpr std::chrono::seconds kChallengeLifetime{30};
inline constexpr std::chrono::seconds kFailedProofWindow{60};
inline constexpr std::size_t kPendingChallengeLimit = 3;
inline constexpr std::size_t kFailedProofLimit = 5;
inline constexpr std::string_view kKeepAliveLapsed = "호스트 연결 확인 시간이 초과되었습니다.";
inline constexpr std::string_view kSendLapsed = "서버로 보내는 시간이 초과되었습니다.";
inline constexpr std::string_view kDefaultBootHostName = "Quillbeam 호스트";

// The registration request: the enrollment's server (checked by the address rule, whose error
// is thrown) with the path above and the query auth=password&name=<host name>.
Url registration_url(const Enrollment& enrollment, const std::optional<std::string>& computer_name);
// "Authorization: Bearer <credential>"; throws when the value holds anything but visible ASCII
// and tabs.
SecretString registration_authorization(const Enrollment& enrollment);

// The per-connection state of the challenge and proof exchange. Handles one received object at a
// time and gives back the messages to send, in order.
class RegistrationExchange {
 public:
  using RandomSource = std::function<std::array<std::uint8_t, 32>()>;
  // `verifier` is borrowed for the exchange's life. `random` throws "난수를 생성할 수 없습니다."
  // when no random bytes are available, which ends the run.
  RegistrationExchange(const profile::Password& verifier, RandomSource random);

  // One text frame: JSON that is not an object, or an object without a usable "id", is ignored;
  // text that is not JSON throws the parse error.
  std::vector<std::string> on_text(std::string_view text, Clock::time_point now);

  const std::string& host_id() const { return host_id_; }
  std::size_t pending_challenges() const { return pending_.size(); }
  std::size_t failed_proofs() const { return failed_.size(); }

 private:
  struct Pending {
    std::string message;  // what the operator's proof must cover
    Clock::time_point sent;
  };
  std::vector<std::string> on_request(const std::string& id, bool password, Clock::time_point now);
  std::vector<std::string> on_proof(const std::string& id, const nlohmann::json& proof, Clock::time_point now);

  const profile::Password& verifier_;
  RandomSource random_;
  std::string host_id_;
  std::map<std::string, Pending> pending_;
  std::deque<Clock::time_point> failed_;
};

// One frame of the registration connection as its transport delivers it.
struct RegistrationFrame {
  enum class Kind { text, binary, ping, pong, close, failed } kind = Kind::text;
  std::string data;  // payload; for `failed` the stream error's text
};

// The transport: frames arrive on a queue (so a wait the loop abandons loses none; the queue
// closes at the end of the stream) and sends are awaited.
class RegistrationConnection {
 public:
  virtual ~RegistrationConnection() = default;
  virtual QueueReceiver<RegistrationFrame>& frames() = 0;
  virtual Task<> send_text(std::string text) = 0;
  virtual Task<> send_ping() = 0;
  virtual Task<> send_pong(std::string payload) = 0;
};

// The time the loop keeps; tests give a mock.
struct RegistrationClock {
  std::function<Clock::time_point()> now;
  std::function<Task<>(Clock::time_point)> sleep_until;
};

// The registered connection until `stop` changes (normal end), the server closes it or the
// stream ends (normal end), or a failure (thrown): a keep-alive Ping left unanswered until the
// next tick, a send over its 5 s or failing, a stream error or an oversized frame, text that is
// not JSON, or no random bytes. Messages are handled one at a time, each reply written before
// the next frame is read.
Task<> serve_registration(RegistrationConnection& connection, const Enrollment& enrollment, StopReceiver stop,
                          RegistrationClock clock, RegistrationExchange::RandomSource random);

}  // namespace qb::boot
