// The routing state of the signaling server: hosts, their operators, access codes, PC IDs and
// approval timers. It knows connections only as Endpoints, so it runs the same over any
// transport. Not thread-safe: everything runs on the executor given at construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "event_log.h"
#include "ice.h"
#include "identity.h"

namespace qb::signal {

// One live client connection, as the relay uses it.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // Queues one text message.
  virtual void send(std::string text) = 0;
  // Closes with `code` once the queued messages are out; later sends are dropped.
  virtual void close(std::uint16_t code) = 0;
};

struct RelaySettings {
  std::chrono::milliseconds invite{600000};
  std::chrono::milliseconds approval{90000};
  std::chrono::milliseconds renew_interval{10000};
  unsigned max_operators = 3;
  unsigned max_pending = 8;
  std::size_t max_message_bytes = 131072;
};

enum class HostKind {
  customer,           // /v1/host
  boot_desktop,       // /v1/boot-host?console=1: the installed host's desktop session
  boot_registration,  // /v1/boot-host without console: registration and password checks only
};

struct HostRequest {
  HostKind kind = HostKind::customer;
  std::string name;                  // display name; empty: the default name
  std::optional<std::string> pc_id;  // derived from a valid credential
  bool stable = false;               // customer: register under the PC ID
};

struct OperatorRequest {
  std::string target;  // access code or PC ID
  std::string email;
  std::string account_name;
  bool password = false;  // the operator will answer a password challenge
};

// The outcome of admitting a connection: its participant id, or the HTTP status refusing it.
struct Admission {
  unsigned status = 101;
  std::string id;
  std::string reason;  // for the log
  bool admitted() const { return status == 101; }
};

struct RelayStats {
  std::size_t peers = 0;
  std::size_t hosts = 0;
  std::size_t operators = 0;
  std::size_t codes = 0;
  std::size_t stable_ids = 0;
  std::size_t boot_ids = 0;
  std::size_t timers = 0;
};

class Relay {
 public:
  Relay(boost::asio::any_io_executor executor, RelaySettings settings, const IceIssuer& ice, EventLog& log);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Registers a host and sends it "joined". A stable host or installed host replaces an earlier
  // one with the same PC ID, which is closed with 1000.
  Admission admit_host(std::shared_ptr<Endpoint> endpoint, const HostRequest& request, std::string_view remote);

  // Registers an operator for the host its target names, sends it "joined" and the host
  // "request"; 403 when the target is unknown, expired or full.
  Admission admit_operator(std::shared_ptr<Endpoint> endpoint, const OperatorRequest& request,
                           std::string_view remote);

  // Handles one JSON object received from participant `from`.
  void deliver(const std::string& from, const nlohmann::json& message);

  // The participant's connection is gone.
  void disconnected(const std::string& id);

  // Closes every connection with 1001 and forgets everything.
  void shutdown();

  RelayStats stats() const;

 private:
  enum class OperatorState { pending, waiting, approved };

  struct CountedTimer {
    CountedTimer(boost::asio::any_io_executor ex, std::size_t& counter);
    ~CountedTimer();
    boost::asio::steady_timer timer;
    std::size_t& counter;
  };

  struct Peer {
    std::string id;
    bool is_host = false;
    std::shared_ptr<Endpoint> endpoint;
    std::string remote;
    // Host.
    HostKind kind = HostKind::customer;
    std::string name;
    std::optional<std::string> pc_id;
    bool stable = false;
    bool ended = false;
    bool recovery_enabled = false;
    std::string code;
    std::optional<std::chrono::steady_clock::time_point> code_expires;
    std::optional<std::chrono::steady_clock::time_point> last_renew;
    std::vector<std::string> operators;  // in join order
    // Operator.
    std::string host;
    OperatorState state = OperatorState::pending;
    std::string email;
    std::unique_ptr<CountedTimer> approval;
  };

  using Handler = void (Relay::*)(Peer& sender, const nlohmann::json& message);

  // One function per row of the relaying table.
  void on_approve(Peer& host, const nlohmann::json& m);
  void on_reject(Peer& host, const nlohmann::json& m);
  void on_challenge(Peer& host, const nlohmann::json& m);
  void on_proof(Peer& op, const nlohmann::json& m);
  void on_auth_failed(Peer& host, const nlohmann::json& m);
  void on_boot_authenticated(Peer& host, const nlohmann::json& m);
  void on_grant(Peer& host, const nlohmann::json& m);
  void on_renew_invite(Peer& host, const nlohmann::json& m);
  void on_signal(Peer& sender, const nlohmann::json& m);
  void on_ice(Peer& sender, const nlohmann::json& m);
  void on_heartbeat(Peer& sender, const nlohmann::json& m);
  void on_session_check(Peer& sender, const nlohmann::json& m);
  void on_recovery_enabled(Peer& host, const nlohmann::json& m);
  void on_end(Peer& host, const nlohmann::json& m);

  Peer* find(const std::string& id);
  Peer* host_for_target(const std::string& target);
  // The operator of `host` that the message's "to" names, or null.
  Peer* addressed_operator(Peer& host, const nlohmann::json& m);
  std::size_t count_operators(const Peer& host, OperatorState state) const;
  std::optional<std::string> allocate_code();
  void retire_code(Peer& host);
  void unregister_host_ids(Peer& host);
  std::string display_name(const Peer& host) const;

  // Sends a message; one whose text would exceed the message limit is dropped.
  void send(Peer& to, const nlohmann::json& message);
  // Takes an operator out of every table and returns it (its timer stops).
  Peer detach_operator(std::string id);
  // Sends an "error" to the operator, then closes it with 1000.
  void refuse_operator(std::string id, const std::string& code, const std::string& text);
  // Takes a host out with all of its operators; they get "interrupted" and 1001 when
  // `interrupt` is set, else a plain 1000.
  void remove_host(std::string id, bool interrupt, std::optional<std::uint16_t> close_host);
  void approval_expired(std::string id);

  boost::asio::any_io_executor executor_;
  RelaySettings settings_;
  const IceIssuer& ice_;
  EventLog& log_;
  PeerIdSource ids_;
  // Counters first: peers' timers decrement `timers_` when they go.
  std::size_t hosts_ = 0;
  std::size_t timers_ = 0;
  std::unordered_map<std::string, Peer> peers_;
  std::unordered_map<std::string, std::string> codes_;         // code -> host id
  std::unordered_map<std::string, std::string> stable_by_pc_;  // PC ID -> customer host id
  std::unordered_map<std::string, std::string> boot_by_pc_;    // PC ID -> installed host id
};

}  // namespace qb::signal
